#!/usr/bin/env python3
"""The builder against the write floor and against another build, in pairs.

    python3 bench/floor_pairs.py [--rounds N] [--mib M] [--compare OTHER] [--modes MODES] TOOL

Makes a random image of M MiB (default 512) in a temporary folder (TMPDIR picks the file
system) and reads it once into the page cache. Then, for N rounds (default 11), runs for each
mode the builder, `dd if=/dev/zero bs=1M` writing as many bytes as that mode's upgrade file
holds (the write floor: nothing read, nothing checked) and, with --compare, the other build, in
an order drawn at random each round. Before every run the previous output is removed and the
file system synced, outside the timing, so no run pays for another's write-back, and no run
replaces an old build of its own. Prints, per mode, each command's median wall and CPU time
(user + system of the child) and the median of the ratios taken pair by pair within a round,
with their first and third quartiles. MODES is a comma-separated list of section sizes, 0 for
the whole file (default "0,1024"), each with crc32; "sum32" adds the whole-file sum32 mode.
"""
import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command, folder):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    os.sync()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def quartiles(values):
    ordered = sorted(values)
    return statistics.median(ordered), ordered[len(ordered) // 4], ordered[(3 * len(ordered)) // 4]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--mib", type=int, default=512)
    parser.add_argument("--compare")
    parser.add_argument("--modes", default="0,1024")
    args = parser.parse_args()
    tool = os.path.realpath(args.tool)
    other = os.path.realpath(args.compare) if args.compare else None

    work = tempfile.mkdtemp(prefix="lorvantele-floor.")
    try:
        image = os.path.join(work, "image.bin")
        with open(image, "wb") as out:
            out.write(os.urandom(args.mib << 20))
        os.sync()
        with open(image, "rb") as cached:
            while cached.read(1 << 20):
                pass
        size = args.mib << 20
        folder = os.path.join(work, "out")
        os.mkdir(folder)

        modes = []
        for mode in args.modes.split(","):
            if mode == "sum32":
                modes.append(("sum32", ["-t", "sum32"], size + 4))
            else:
                section = int(mode)
                sections = (size + section - 1) // section if section else 0
                label = "crc32" if section == 0 else f"crc32 -s {section}"
                extra = ["-s", str(section)] if section else []
                modes.append((label, ["-t", "crc32"] + extra, size + 4 * sections + 4))

        results = {label: {"tool": [], "floor": [], "other": []} for label, _, _ in modes}
        for _ in range(args.rounds):
            runs = []
            for label, options, recorded in modes:
                runs.append((label, "tool", [tool, "-n", image] + options))
                runs.append((label, "floor", ["dd", "if=/dev/zero", "of=floor.bin", "bs=1M",
                                              f"count={recorded}", "iflag=count_bytes", "status=none"]))
                if other:
                    runs.append((label, "other", [other, "-n", image] + options))
            random.shuffle(runs)
            for label, kind, command in runs:
                results[label][kind].append(timed(command, folder))

        print(f"image: {args.mib} MiB in the page cache, {args.rounds} rounds; "
              f"{subprocess.run(['df', '--output=fstype', work], capture_output=True, text=True).stdout.split()[-1]}"
              f" at {work}; load {os.getloadavg()[0]:.2f}")
        for label, _, _ in modes:
            times = results[label]
            line = f"{label:14}"
            for kind in ("tool", "floor", "other"):
                if times[kind]:
                    line += f"  {kind} {statistics.median(w for w, _ in times[kind]) * 1e3:6.1f} ms" \
                            f" / cpu {statistics.median(c for _, c in times[kind]) * 1e3:6.1f} ms"
            print(line)
            for base in ("floor", "other"):
                if not times[base]:
                    continue
                walls = quartiles(a[0] / b[0] for a, b in zip(times["tool"], times[base]))
                print(f"{'':14}  tool / {base}: wall {walls[0]:.3f} ({walls[1]:.3f}-{walls[2]:.3f})", end="")
                if base == "other":
                    cpus = quartiles(a[1] / b[1] for a, b in zip(times["tool"], times[base]))
                    print(f", cpu {cpus[0]:.3f} ({cpus[1]:.3f}-{cpus[2]:.3f})", end="")
                print()
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
