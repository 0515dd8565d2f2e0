#!/usr/bin/env bash
# End-to-end timing of the tool against cp on a 1 GiB image in the page cache, and of the
# checker against cat on two of its upgrade files.
#
#   bash bench/end_to_end.sh [path/to/lorvantele] [rounds]
#
# The checker (lorvantele-check beside the tool) checks the whole-file crc32 file and the
# `-s 1024` crc32 file, with the layout found and given, each against `cat FILE > /dev/null` of
# the same file; `rhash --crc32` on the same file is printed beside it as what a user would run
# instead (a CRC-32 of the whole file, which checks nothing inside it).
# Makes the image in a temporary folder, reads it once so it sits in the page cache, then runs
# `cp` of the image and the tool in four modes, interleaved, for several rounds; then the same
# for cp and the tool on a 64 KiB image, where starting the process is most of the cost. Prints
# each median wall time, its ratio to its baseline's median, and the peak resident memory as
# measured by GNU time (/usr/bin/time -v reports the child's own maximum RSS). Outputs are
# deleted after every run, outside the timing. Set IMAGE_MIB to change the image size, and
# COMPARE to the path of another build of the tool to add its rows (whole-file crc32, -s 1024,
# and whole-file crc32 on a freshly written image; e.g. one with another ring).
#
# Set TMPDIR to a folder on XFS or btrfs to measure there: the image and the outputs share that
# file system, so whole-file mode clones the image and reads it once; its rows are then held
# against `cat image > /dev/null`, with cp beside. The "fresh image" rows write the image anew
# just before each run (not timed), as a build does right after linking: its pages are not on
# the disk yet, and the tool must be no slower there than its copy. The -s 1024 row is held
# against the write floor, `dd bs=1M` writing as many zero bytes as that upgrade file holds and
# reading nothing; "times floor" holds each of the tool's rows against the floor for its own
# bytes. The same floor written with bs=128K is kept as a reference: a slower floor.
#
# The tool copies an image this large in turns of 512 KiB, three threads each reading,
# laying out and writing turns of their own (src/upgrade/image_turns.cpp); its rows are
# labelled with them.
# cp on Debian 12 copies with copy_file_range, inside the kernel; the tool must bring every byte
# into its own memory to check it, so it pays one more copy than cp.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
tool="$(realpath "${1:-$root/build/bench/lorvantele}")"
checker="$(dirname "$tool")/lorvantele-check"
rounds="${2:-5}"
image_mib="${IMAGE_MIB:-1024}"
[[ -x "$tool" ]] || { echo "no tool at $tool (build the bench preset first)" >&2; exit 1; }
[[ -x "$checker" ]] || { echo "no checker at $checker" >&2; exit 1; }
command -v rhash >/dev/null || { echo "needs rhash: apt-get install rhash" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/lorvantele-e2e.XXXXXX")"
trap 'rm -rf "$work"' EXIT
image="$work/image.bin"
small="$work/small.bin"
head -c "$((image_mib << 20))" /dev/urandom >"$image"
head -c 65536 /dev/urandom >"$small"
sync "$image" "$small"  # so their write-back does not run under the first rounds
cat "$image" "$small" >/dev/null
mkdir "$work/out" "$work/whole" "$work/sections"
# The checker's inputs, made once and read once into the page cache.
(cd "$work/whole" && "$tool" -n "$image" -t crc32 >/dev/null)
(cd "$work/sections" && "$tool" -n "$image" -t crc32 -s 1024 >/dev/null)
whole_file="$(echo "$work"/whole/*)"
sections_file="$(echo "$work"/sections/*)"
cat "$whole_file" "$sections_file" >/dev/null

# dd is a reference, not a target: it copies through its own memory like the tool, without
# checking anything, so it shows what that extra copy alone costs against cp.
# Each mode's ratio is to its baseline: cat of the image for whole-file mode (which clones
# where the file system shares extents, and otherwise copies), the write floor for -s 1024,
# cp for the rest of the tool's rows, cat of the same file for the checker. "times cp" puts
# each of the tool's rows beside cp.
sections_bytes=$(( (image_mib << 20) + (image_mib << 20) / 1024 * 8 + 4 ))
fresh="$work/fresh.bin"
# Run before each fresh-image run, outside the timing. A new file, written through read and
# write: cp or cat may clone (copy_file_range), which leaves no page to be written, and XFS
# writes a file emptied and written again back to the disk at its close.
refresh="rm -f $fresh && dd if=$image of=$fresh bs=1M status=none"
ring="turns 512K"
names=(cp "dd (reference)" "crc32, $ring" "sum32, $ring" "crc32 -s 1024, $ring" "crc32 -s max, ring 4x512K"
  "cat whole" "check whole" "check whole, given" "rhash whole"
  "cat -s 1024" "check -s 1024" "check -s 1024, given" "rhash -s 1024"
  "cat image" "floor -s 1024, bs=128K (ref.)" "crc32, fresh image" "write floor, whole" "write floor -s 1024")
baselines=(0 0 14 14 18 0 6 6 6 6 10 10 10 10 14 18 0 17 18)
cps=(0 0 0 0 0 0 -1 -1 -1 -1 -1 -1 -1 -1 0 0 0 0 0)
floors=(-1 -1 17 17 18 17 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 17 -1 -1)
setups=("" "" "" "" "" "" "" "" "" "" "" "" "" "" "" "" "$refresh" "" "")
commands=(
  "cp $image $work/out/copy.bin"
  "dd if=$image of=$work/out/copy.bin bs=128K status=none"
  "$tool -n $image -t crc32"
  "$tool -n $image -t sum32"
  "$tool -n $image -t crc32 -s 1024"
  "$tool -n $image -t crc32 -s 9223372036854775807"
  "cat $whole_file"
  "$checker $whole_file"
  "$checker -e little -s 0 -c 1 $whole_file"
  "rhash --crc32 $whole_file"
  "cat $sections_file"
  "$checker $sections_file"
  "$checker -e little -s 1024 -p 1 -c 1 $sections_file"
  "rhash --crc32 $sections_file"
  "cat $image"
  "dd if=/dev/zero of=$work/out/zeros.bin bs=128K count=$sections_bytes iflag=count_bytes status=none"
  "$tool -n $fresh -t crc32"
  "dd if=/dev/zero of=$work/out/zeros.bin bs=1M count=$(( (image_mib << 20) + 4 )) iflag=count_bytes status=none"
  "dd if=/dev/zero of=$work/out/zeros.bin bs=1M count=$sections_bytes iflag=count_bytes status=none"
)
if [[ -n "${COMPARE:-}" ]]; then
  other="$(basename "$(dirname "$COMPARE")")"
  compare="$(realpath "$COMPARE")"
  names+=("crc32, $other" "crc32 -s 1024, $other" "crc32, fresh image, $other")
  commands+=("$compare -n $image -t crc32" "$compare -n $image -t crc32 -s 1024" "$compare -n $fresh -t crc32")
  baselines+=(14 18 0)
  baselines[16]=$(( ${#commands[@]} - 1 ))  # the tool on a fresh image against the other build's
  cps+=(0 0 0)
  floors+=(17 18 17)
  setups+=("" "" "$refresh")
fi
small_names=("cp, 64 KiB" "crc32, 64 KiB, $ring")
small_commands=("cp $small $work/out/copy.bin" "$tool -n $small -t crc32")
small_baselines=(0 0)
small_cps=(0 0)
small_floors=(-1 -1)
small_setups=("" "")

# Runs its setup (a shell command, not timed, may be empty), then one command in the output
# folder; echoes "seconds maxrss_kib".
run_once() {
  local start end report
  [[ -z "$2" ]] || bash -c "$2"
  start=$(date +%s%N)
  # No globbing: the upgrade files' names hold brackets.
  (set -f && cd "$work/out" && /usr/bin/time -v $1 >/dev/null 2>"$work/time.txt")
  end=$(date +%s%N)
  report=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  rm -rf "$work/out" && mkdir "$work/out"
  echo "$(( (end - start) / 1000 )) $report"
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Runs the commands of the named arrays (labels, commands, baselines, cp rows, floor rows,
# setups) for the given rounds, interleaved, each round in an order of its own drawn at random:
# no mode always follows the same one, whose leftovers (a large file's freed blocks, discarded
# by the disk meanwhile, on a file system mounted with `discard`) would slow it down each round.
# Prints each median beside its ratio to its baseline's median, to cp's and to its write floor's.
measure() {
  local -n labels=$1 runs=$2 bases=$3 cp_rows=$4 floor_rows=$5 preparations=$6
  local count=$7 round i micros kib m base cp floor peak
  local -A times=() rss=()
  for ((round = 0; round < count; ++round)); do
    for i in $(shuf -i "0-$(( ${#runs[@]} - 1 ))"); do
      read -r micros kib < <(run_once "${runs[$i]}" "${preparations[$i]}")
      times[$i]+="$micros "
      rss[$i]+="$kib "
    done
  done
  printf '%-32s %8s %-30s %9s %12s %13s\n' mode seconds "  ratio to baseline" "times cp" "times floor" "peak RSS MiB"
  for i in "${!runs[@]}"; do
    m=$(echo "${times[$i]}" | median)
    base=$(echo "${times[${bases[$i]}]}" | median)
    cp=0
    [[ ${cp_rows[$i]} -lt 0 ]] || cp=$(echo "${times[${cp_rows[$i]}]}" | median)
    floor=0
    [[ ${floor_rows[$i]} -lt 0 ]] || floor=$(echo "${times[${floor_rows[$i]}]}" | median)
    peak=$(echo "${rss[$i]}" | tr ' ' '\n' | grep . | sort -n | tail -1)
    awk -v n="${labels[$i]}" -v m="$m" -v c="$base" -v b="${labels[${bases[$i]}]}" -v p="$peak" -v q="$cp" \
      -v f="$floor" 'BEGIN {printf "%-32s %8.3f %6.2f x %-21s %9s %12s %13.1f\n", n, m / 1e6, m / c, b,
              (q > 0 ? sprintf("%.2f x", m / q) : ""), (f > 0 ? sprintf("%.2f x", m / f) : ""), p / 1024}'
  done
}

echo "image: $image_mib MiB in the page cache, $rounds rounds, medians; $(df --output=fstype "$work" | tail -1) at $work"
echo "cpu: $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(nproc) cores"
measure names commands baselines cps floors setups "$rounds"
echo
echo "image: 64 KiB in the page cache, $((rounds * 5)) rounds, medians"
measure small_names small_commands small_baselines small_cps small_floors small_setups "$((rounds * 5))"
