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
# `cp` of the image and the tool in four modes, interleaved, for several rounds. Prints each
# median wall time, its ratio to cp's median, and the tool's peak resident memory as measured
# by GNU time (/usr/bin/time -v reports the child's own maximum RSS). Outputs are deleted after
# every run, outside the timing. Set IMAGE_MIB to change the image size.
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
head -c "$((image_mib << 20))" /dev/urandom >"$image"
sync "$image"  # so its write-back does not run under the first rounds
cat "$image" >/dev/null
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
names=(cp "dd (reference)" crc32 sum32 "crc32 -s 1024" "crc32 -s max"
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
declare -A times rss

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

# Each round starts one command later, so no mode always follows the same one.
for ((round = 0; round < rounds; ++round)); do
  for ((k = 0; k < ${#commands[@]}; ++k)); do
    i=$(( (round + k) % ${#commands[@]} ))
    read -r micros kib < <(run_once "${commands[$i]}")
    times[$i]+="$micros "
    rss[$i]+="$kib "
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "image: $image_mib MiB in the page cache, $rounds rounds, medians"
printf '%-22s %10s %20s %14s\n' mode seconds "ratio to baseline" "peak RSS MiB"
for i in "${!commands[@]}"; do
  m=$(echo "${times[$i]}" | median)
  base=$(echo "${times[${baselines[$i]}]}" | median)
  peak=$(echo "${rss[$i]}" | tr ' ' '\n' | grep . | sort -n | tail -1)
  awk -v n="${names[$i]}" -v m="$m" -v c="$base" -v b="${names[${baselines[$i]}]}" -v p="$peak" \
    'BEGIN {printf "%-22s %10.3f %6.2f x %-11s %14.1f\n", n, m / 1e6, m / c, b, p / 1024}'
done
