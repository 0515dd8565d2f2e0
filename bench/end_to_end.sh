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
# COMPARE to the path of another build of the tool to add its whole-file crc32 row (e.g. one
# with another ring).
#
# The tool reads through a ring of 4 slots of 512 KiB in a thread of its own while the main
# thread writes (src/upgrade/image_copy.cpp); its rows are labelled with that ring.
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
# Each mode's ratio is to its baseline: cp for the tool, cat of the same file for the checker.
ring="ring 4x512K"
names=(cp "dd (reference)" "crc32, $ring" "sum32, $ring" "crc32 -s 1024, $ring" "crc32 -s max, $ring"
  "cat whole" "check whole" "check whole, given" "rhash whole"
  "cat -s 1024" "check -s 1024" "check -s 1024, given" "rhash -s 1024")
baselines=(0 0 0 0 0 0 6 6 6 6 10 10 10 10)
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
)
if [[ -n "${COMPARE:-}" ]]; then
  names+=("crc32, $(basename "$(dirname "$COMPARE")")")
  commands+=("$(realpath "$COMPARE") -n $image -t crc32")
  baselines+=(0)
fi
small_names=("cp, 64 KiB" "crc32, 64 KiB, $ring")
small_commands=("cp $small $work/out/copy.bin" "$tool -n $small -t crc32")
small_baselines=(0 0)

# Runs one command in the output folder; echoes "seconds maxrss_kib".
run_once() {
  local start end report
  start=$(date +%s%N)
  # No globbing: the upgrade files' names hold brackets.
  (set -f && cd "$work/out" && /usr/bin/time -v $1 >/dev/null 2>"$work/time.txt")
  end=$(date +%s%N)
  report=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  rm -rf "$work/out" && mkdir "$work/out"
  echo "$(( (end - start) / 1000 )) $report"
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Runs the commands of the named arrays (labels, commands, baselines) for the given rounds,
# interleaved: each round starts one command later, so no mode always follows the same one.
# Prints each median beside its ratio to its baseline's median.
measure() {
  local -n labels=$1 runs=$2 bases=$3
  local count=$4 round k i micros kib m base peak
  local -A times=() rss=()
  for ((round = 0; round < count; ++round)); do
    for ((k = 0; k < ${#runs[@]}; ++k)); do
      i=$(( (round + k) % ${#runs[@]} ))
      read -r micros kib < <(run_once "${runs[$i]}")
      times[$i]+="$micros "
      rss[$i]+="$kib "
    done
  done
  printf '%-28s %10s %20s %14s\n' mode seconds "ratio to baseline" "peak RSS MiB"
  for i in "${!runs[@]}"; do
    m=$(echo "${times[$i]}" | median)
    base=$(echo "${times[${bases[$i]}]}" | median)
    peak=$(echo "${rss[$i]}" | tr ' ' '\n' | grep . | sort -n | tail -1)
    awk -v n="${labels[$i]}" -v m="$m" -v c="$base" -v b="${labels[${bases[$i]}]}" -v p="$peak" \
      'BEGIN {printf "%-28s %10.3f %6.2f x %-11s %14.1f\n", n, m / 1e6, m / c, b, p / 1024}'
  done
}

echo "image: $image_mib MiB in the page cache, $rounds rounds, medians"
measure names commands baselines "$rounds"
echo
echo "image: 64 KiB in the page cache, $((rounds * 5)) rounds, medians"
measure small_names small_commands small_baselines "$((rounds * 5))"
