#!/usr/bin/env bash
# End-to-end timing of the tool against cp on a 1 GiB image in the page cache.
#
#   bash bench/end_to_end.sh [path/to/lorvantele] [rounds]
#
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
rounds="${2:-5}"
image_mib="${IMAGE_MIB:-1024}"
[[ -x "$tool" ]] || { echo "no tool at $tool (build the bench preset first)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/lorvantele-e2e.XXXXXX")"
trap 'rm -rf "$work"' EXIT
image="$work/image.bin"
head -c "$((image_mib << 20))" /dev/urandom >"$image"
sync "$image"  # so its write-back does not run under the first rounds
cat "$image" >/dev/null
mkdir "$work/out"

# dd is a reference, not a target: it copies through its own memory like the tool, without
# checking anything, so it shows what that extra copy alone costs against cp.
names=(cp "dd (reference)" crc32 sum32 "crc32 -s 1024" "crc32 -s max")
commands=(
  "cp $image $work/out/copy.bin"
  "dd if=$image of=$work/out/copy.bin bs=128K status=none"
  "$tool -n $image -t crc32"
  "$tool -n $image -t sum32"
  "$tool -n $image -t crc32 -s 1024"
  "$tool -n $image -t crc32 -s 9223372036854775807"
)
declare -A times rss

# Runs one command in the output folder; echoes "seconds maxrss_kib".
run_once() {
  local start end report
  start=$(date +%s%N)
  (cd "$work/out" && /usr/bin/time -v $1 >/dev/null 2>"$work/time.txt")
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
printf '%-16s %10s %9s %14s\n' mode seconds "x cp" "peak RSS MiB"
cp_median=$(echo "${times[0]}" | median)
for i in "${!commands[@]}"; do
  m=$(echo "${times[$i]}" | median)
  peak=$(echo "${rss[$i]}" | tr ' ' '\n' | grep . | sort -n | tail -1)
  awk -v n="${names[$i]}" -v m="$m" -v c="$cp_median" -v p="$peak" \
    'BEGIN {printf "%-16s %10.3f %9.2f %14.1f\n", n, m / 1e6, m / c, p / 1024}'
done
