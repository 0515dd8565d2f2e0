#!/usr/bin/env bash
# The checker, with nothing given, against `cat FILE > /dev/null` on the files that make its
# search do the most work (the same shapes tests/check_hostile_test.cpp holds to a memory bound):
#
#   bash bench/check_hostile.sh [path/to/lorvantele] [rounds]
#
# - chains in which each little-endian 4-byte word is the CRC-32 (or the byte sum) of every
#   byte before it, of CHAIN_MIB MiB each (default "1 4"): a first record fits at every 4th byte;
# - 16,843,009 bytes of 0xFF, one 0x01 and 1 MiB of zeros, built with the builder's defaults
#   (the byte sum wraps to 0 before the zeros);
# - an all-zero sum32 file of ZERO_MIB MiB (default 64);
# - images of 1 MiB and ZERO_LED_MIB MiB (default 64) led by zeros, 4 KiB of data at the end,
#   built with the defaults.
# Each run is limited to LIMIT_S seconds (default 300) and LIMIT_GIB GiB of address space
# (default 4), so a search without bounds ends instead of taking the machine. Prints the median
# wall times, the ratio to cat, the checker's peak resident memory (GNU time), its exit status
# and its verdict word. The machine may be shared: compare the ratios within one run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
tool="$(realpath "${1:-$root/build/release/lorvantele}")"
checker="$(dirname "$tool")/lorvantele-check"
rounds="${2:-3}"
limit_s="${LIMIT_S:-300}"
limit_kib=$(( ${LIMIT_GIB:-4} << 20 ))
[[ -x "$tool" ]] || { echo "no tool at $tool (build the release preset first)" >&2; exit 1; }
[[ -x "$checker" ]] || { echo "no checker at $checker" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }
command -v python3 >/dev/null || { echo "needs python3 to write the chains" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/lorvantele-check-hostile.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "CPU: $(lscpu | awk -F': +' '/Model name/ {print $2; exit}'), $(nproc) cores online; load $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds"

# Writes a chain of $2 MiB to $1; $3 is crc32 or sum32.
chain() {
  python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys, zlib
path, mib, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
words = mib << 18
out = bytearray(b"seed" if kind == "sum32" else b"")
value = sum(out)
while len(out) < words * 4:
    word = struct.pack("<I", value)
    out += word
    value = zlib.crc32(word, value) if kind == "crc32" else (value + sum(word)) & 0xFFFFFFFF
open(path, "wb").write(out)
EOF
}

# Builds the upgrade file of image $1 with the builder's defaults; echoes its path.
build() {
  local folder
  folder=$(mktemp -d "$work/build.XXXXXX")
  (cd "$folder" && "$tool" -n "$1" >/dev/null)
  echo "$folder"/*
}

# One timed run of $1 (words split at spaces): echoes "microseconds maxrss_kib status".
run_once() {
  local start end status=0
  start=$(date +%s%N)
  (ulimit -v "$limit_kib" && set -f && /usr/bin/time -v timeout "$limit_s" $1 >"$work/out.txt" 2>"$work/time.txt") ||
    status=$?
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt") $status"
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

measure() {
  local label=$1 file=$2 round line cat_times="" check_times="" rss=0 status verdict
  cat "$file" >/dev/null
  for ((round = 0; round < rounds; ++round)); do
    line=$(run_once "cat $file")
    cat_times+="${line%% *} "
    line=$(run_once "$checker $file")
    check_times+="${line%% *} "
    read -r _ kib status <<<"$line"
    (( kib > rss )) && rss=$kib
  done
  verdict=$(sed -n '1s/^[^:]*: \([A-Z]*\).*/\1/p' "$work/out.txt")
  local cat_us check_us
  cat_us=$(echo "$cat_times" | median)
  check_us=$(echo "$check_times" | median)
  printf '%-30s %6d MiB | cat %8.1f ms | check %9.1f ms %7.1fx | %7.1f MiB | status %3d %s\n' "$label" \
    "$(( $(stat -c %s "$file") >> 20 ))" "$(bc -l <<<"$cat_us/1000")" "$(bc -l <<<"$check_us/1000")" \
    "$(bc -l <<<"$check_us/$cat_us")" "$(bc -l <<<"$rss/1024")" "$status" "${verdict:-(none)}"
}

for mib in ${CHAIN_MIB:-1 4}; do
  for kind in crc32 sum32; do
    chain "$work/x.$kind" "$mib" "$kind"
    measure "$kind chain" "$work/x.$kind"
    rm -f "$work/x.$kind"
  done
done

wraps="$work/wraps.bin"
{ head -c 16843009 /dev/zero | tr '\0' '\377'; printf '\001'; head -c $((1 << 20)) /dev/zero; } >"$wraps"
built=$(build "$wraps")
measure "0xFF, 0x01, zeros, defaults" "$built"
rm -rf "$(dirname "$built")" "$wraps"

truncate -s "$(( ${ZERO_MIB:-64} << 20 ))" "$work/z.sum32"
measure "all zeros" "$work/z.sum32"
rm -f "$work/z.sum32"

for mib in 1 "${ZERO_LED_MIB:-64}"; do
  led="$work/led.bin"
  truncate -s "$(( (mib << 20) - 4096 ))" "$led"
  head -c 4096 /dev/urandom >>"$led"
  built=$(build "$led")
  measure "zero-led image, defaults" "$built"
  rm -rf "$(dirname "$built")" "$led"
done
