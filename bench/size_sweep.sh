#!/usr/bin/env bash
# Both programs against cp, cat and sha256sum over the sizes firmware images really have.
#
#   bash bench/size_sweep.sh [-c CORES] [-r ROUNDS] [-z "KIB..."] [path/to/lorvantele]
#
# For each image size (KiB; default 4 KiB, 64 KiB, 1 MiB, 4 MiB, 16 MiB and 256 MiB) makes a
# random image in a temporary folder, and with the builder its whole-file crc32 and `-s 1024`
# crc32 upgrade files; reads everything once so it sits in the page cache. Then, for ROUNDS
# rounds (default 30), runs each command once per round, each round in an order of its own
# drawn at random, so no command always follows the same one (whose leftovers, such as a
# large file's freed blocks that a disk mounted with `discard` is still discarding, would
# slow it down every round):
#   - cp of the image, and the builder in three modes (whole-file crc32, whole-file sum32,
#     crc32 `-s 1024`), each in a folder of its own that keeps the final name of the previous
#     run, as in a rebuild (cp's target stays too);
#   - cat FILE > /dev/null and sha256sum FILE of each of the two upgrade files, and the
#     checker (lorvantele-check beside the builder) on them, the layout found and given.
# Every command is timed whole, from fork to exit (bench/run_timed.c, built here with cc):
# wall time and CPU time (user + system). Each cell is a ratio A / B taken pair by pair, A and
# B from the same round; the cell prints the median of the pair ratios and their spread (first
# to third quartile), for wall and for CPU time, and A's median milliseconds.
#
# -c CORES runs everything under `taskset -c CORES` (e.g. -c 0,1); without it, all cores. -b
# times the builder alone (cp and the builder's cells).
# COMPARE=path/to/another/lorvantele adds that build's three builder modes against cp and this
# build's against it, pair by pair in the same rounds; without -b, also this checker against the
# lorvantele-check beside it, on both files, found and given.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cores="" rounds=30 builder_only="" sizes="4 64 1024 4096 16384 262144"
while getopts "bc:r:z:" option; do
  case "$option" in
    b) builder_only=1 ;;
    c) cores="$OPTARG" ;;
    r) rounds="$OPTARG" ;;
    z) sizes="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
tool="$(realpath "${1:-$root/build/release/lorvantele}")"
checker="$(dirname "$tool")/lorvantele-check"
[[ -x "$tool" && -x "$checker" ]] || { echo "no lorvantele and lorvantele-check at $(dirname "$tool")" >&2; exit 1; }
if [[ -n "$cores" && -z "${SWEEP_PINNED:-}" ]]; then
  SWEEP_PINNED=1 exec taskset -c "$cores" bash "$0" ${builder_only:+-b} -r "$rounds" -z "$sizes" "$tool"
fi
compare=""
[[ -z "${COMPARE:-}" ]] || compare="$(realpath "$COMPARE")"

work="$(mktemp -d "${TMPDIR:-/tmp}/lorvantele-sweep.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/run_timed" "$root/bench/run_timed.c"
timed="$work/run_timed"

# One cell per line: label, then the indexes of A and B in the command list below.
cells=("builder crc32 / cp" 1 0 "builder sum32 / cp" 2 0 "builder crc32 -s 1024 / cp" 3 0
  "check whole, found / cat" 6 4 "check whole, found / sha256sum" 6 5
  "check whole, given / cat" 7 4 "check whole, given / sha256sum" 7 5
  "check -s 1024, found / cat" 10 8 "check -s 1024, found / sha256sum" 10 9
  "check -s 1024, given / cat" 11 8 "check -s 1024, given / sha256sum" 11 9)
if [[ -n "$compare" ]]; then
  cells+=("other crc32 / cp" 12 0 "other sum32 / cp" 13 0 "other crc32 -s 1024 / cp" 14 0
    "crc32, this / other" 1 12 "sum32, this / other" 2 13 "crc32 -s 1024, this / other" 3 14)
  [[ -n "$builder_only" ]] || cells+=("check whole, found, this / other" 6 15 "check whole, given, this / other" 7 16
    "check -s 1024, found, this / other" 10 17 "check -s 1024, given, this / other" 11 18)
fi

# Prints the cells of one size from lines "round command wall_us cpu_us".
summarize() {
  local size_kib="$1" results="$2" i
  for ((i = 0; i < ${#cells[@]}; i += 3)); do
    [[ -z "$builder_only" || "${cells[$i]}" != check* ]] || continue
    awk -v label="${cells[$i]}" -v a="${cells[$((i + 1))]}" -v b="${cells[$((i + 2))]}" -v kib="$size_kib" '
      function sorted(v, n,   i, j, t) {
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      }
      function at(v, n, q) { return v[int(q * (n - 1) + 1.5)] }
      $2 == a { wa[$1] = $3; ca[$1] = $4 }
      $2 == b { wb[$1] = $3; cb[$1] = $4 }
      END {
        n = 0
        for (r in wa) if (r in wb) { ++n; w[n] = wa[r] / wb[r]; c[n] = (cb[r] > 0 ? ca[r] / cb[r] : 0); m[n] = wa[r] }
        sorted(w, n); sorted(c, n); sorted(m, n)
        size = kib >= 1024 ? (kib / 1024) " MiB" : kib " KiB"
        printf "| %s | %s | %.2f | %.2f-%.2f | %.2f | %.2f-%.2f | %.2f |\n", size, label,
          at(w, n, 0.5), at(w, n, 0.25), at(w, n, 0.75), at(c, n, 0.5), at(c, n, 0.25), at(c, n, 0.75), at(m, n, 0.5) / 1000
      }' "$results"
  done
}

echo "cpu: $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(nproc) cores usable${cores:+ (taskset -c $cores)}, $(nproc --all) in all"
echo "file system: $(df --output=fstype "$work" | tail -1) at $work; $rounds rounds; load at start:$(uptime | sed 's/.*load average://')"
echo "builder: $tool${compare:+; other: $compare}"
echo
echo "| image | cell (A / B) | wall | wall q1-q3 | CPU | CPU q1-q3 | A ms (wall) |"
echo "|---|---|---|---|---|---|---|"
for size_kib in $sizes; do
  dir="$work/$size_kib"
  mkdir -p "$dir"/{cp,crc32,sum32,sections,other-crc32,other-sum32,other-sections,whole-file,sections-file}
  image="$dir/image.bin"
  head -c "$((size_kib << 10))" /dev/urandom >"$image"
  (cd "$dir/whole-file" && "$tool" -n "$image" -t crc32 >/dev/null)
  (cd "$dir/sections-file" && "$tool" -n "$image" -t crc32 -s 1024 >/dev/null)
  whole="$(echo "$dir"/whole-file/*)"
  sections="$(echo "$dir"/sections-file/*)"
  sync
  cat "$image" "$whole" "$sections" >/dev/null
  # Each command: the folder it runs in, then the command.
  commands=(
    "cp|cp $image $dir/cp/copy.bin"
    "crc32|$tool -n $image -t crc32"
    "sum32|$tool -n $image -t sum32"
    "sections|$tool -n $image -t crc32 -s 1024"
    "cp|cat $whole"
    "cp|sha256sum $whole"
    "cp|$checker $whole"
    "cp|$checker -e little -s 0 -c 1 $whole"
    "cp|cat $sections"
    "cp|sha256sum $sections"
    "cp|$checker $sections"
    "cp|$checker -e little -s 1024 -p 1 -c 1 $sections"
  )
  # Without the checker its commands are dropped; the others keep their indexes.
  if [[ -n "$builder_only" ]]; then
    for ((i = 4; i < 12; ++i)); do commands[$i]=""; done
  fi
  if [[ -n "$compare" ]]; then
    commands+=("other-crc32|$compare -n $image -t crc32" "other-sum32|$compare -n $image -t sum32"
      "other-sections|$compare -n $image -t crc32 -s 1024")
    if [[ -z "$builder_only" ]]; then
      other_checker="$(dirname "$compare")/lorvantele-check"
      commands+=("cp|$other_checker $whole" "cp|$other_checker -e little -s 0 -c 1 $whole"
        "cp|$other_checker $sections" "cp|$other_checker -e little -s 1024 -p 1 -c 1 $sections")
    fi
  fi
  results="$dir/results.txt"
  : >"$results"
  # A first round, not counted, leaves every final name in place as in a rebuild.
  for ((round = -1; round < rounds; ++round)); do
    for i in $(shuf -i "0-$(( ${#commands[@]} - 1 ))"); do
      [[ -n "${commands[$i]}" ]] || continue
      folder="${commands[$i]%%|*}"
      # No globbing: the upgrade files' names hold brackets.
      line="$(set -f && cd "$dir/$folder" && $timed ${commands[$i]#*|})"
      ((round < 0)) || echo "$round $i $line" >>"$results"
    done
  done
  summarize "$size_kib" "$results"
  rm -rf "$dir"
done
echo
echo "load at end:$(uptime | sed 's/.*load average://')"
