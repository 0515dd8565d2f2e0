#!/usr/bin/env bash
# End-to-end timing of the checker against `cat FILE > /dev/null` of the same file, for every
# layout family, with the layout found and with it given.
#
#   bash bench/check_end_to_end.sh [--cores LIST]... [path/to/lorvantele] [rounds]
#
# --cores LIST runs everything on those cores (taskset -c LIST, e.g. 0,1 for two); "all", or
# no --cores, on every core. Given more than once, everything runs once per LIST, in order:
# --cores all --cores 0,1 gives the figures on all cores and on two.
#
# Makes a random image (IMAGE_MIB, default 128) in a temporary folder and, one family at a time,
# its upgrade file with the builder (lorvantele-check beside it is the checker): sum32 and crc32,
# each as the whole file and in sections of 1 KiB, 64 KiB and 3 MiB, with and without marks
# (sections only), with and without the whole value. The file is read once into the page
# cache; then cat, the checker with the layout found (the file's name only) and the checker with
# the layout given (-e, -s, -p, -c) run interleaved for several rounds. Prints each median wall
# time, its ratio to cat's median, and the checker's peak resident memory (GNU time's maximum
# RSS). Then two sum32 images under the builder's defaults, one that starts with 1 MiB of zeros
# and one padded with 0xFF to 4 MiB (scaled with the image), with the layout found. Set COMPARE
# to the path of another build's lorvantele-check to time it in the same rounds on the same
# files: each row then adds that build's found (and given) time and this build's time over it.
#
# The machine may be shared: compare the ratios within one run, not across runs.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
core_lists=()
while [[ "${1:-}" == --cores ]]; do
  [[ -n "${2:-}" ]] || { echo "--cores needs a list of cores (taskset -c form) or all" >&2; exit 1; }
  core_lists+=("$2")
  shift 2
done
((${#core_lists[@]})) || core_lists=(all)
tool="$(realpath "${1:-$root/build/release/lorvantele}")"
checker="$(dirname "$tool")/lorvantele-check"
rounds="${2:-5}"
image_mib="${IMAGE_MIB:-128}"
[[ -x "$tool" ]] || { echo "no tool at $tool (build the release preset first)" >&2; exit 1; }
[[ -x "$checker" ]] || { echo "no checker at $checker" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }
compare=""
if [[ -n "${COMPARE:-}" ]]; then
  compare="$(realpath "$COMPARE")"
  [[ -x "$compare" ]] || { echo "no checker to compare at $COMPARE" >&2; exit 1; }
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/lorvantele-check-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
image="$work/image.bin"
head -c "$((image_mib << 20))" /dev/urandom >"$image"

[[ -z "$compare" ]] || echo "compared with $compare"
echo "CPU: $(lscpu | awk -F': +' '/Model name/ {print $2; exit}'), $(nproc) cores online; image $image_mib MiB; $rounds rounds"

# One timed run: echoes "microseconds maxrss_kib". The checker's status is not looked at here;
# it is checked once per family before the timing.
run_once() {
  local start end
  start=$(date +%s%N)
  (set -f && /usr/bin/time -v $1 >/dev/null 2>"$work/time.txt") || true
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Times cat, the checker finding the layout and, when given options, the checker given them, on
# one file; prints one row.
measure() {
  local label=$1 file=$2 given=$3 prefix=$4
  local commands=("$prefix cat $file" "$prefix $checker $file")
  [[ -z "$given" ]] || commands+=("$prefix $checker $given $file")
  # The other build's, found then given, after this build's.
  local other=${#commands[@]}
  if [[ -n "$compare" ]]; then
    commands+=("$prefix $compare $file")
    [[ -z "$given" ]] || commands+=("$prefix $compare $given $file")
  fi
  # Both checks must say OK, or the timing means nothing.
  for ((i = 1; i < ${#commands[@]}; ++i)); do
    (set -f && ${commands[$i]} | grep -q ': OK ') || { echo "not OK: ${commands[$i]}" >&2; (set -f && ${commands[$i]}) >&2 || true; exit 1; }
  done
  local -a times=() rss=()
  local round k i line
  for ((round = 0; round < rounds; ++round)); do
    for ((k = 0; k < ${#commands[@]}; ++k)); do
      i=$(( (round + k) % ${#commands[@]} ))
      line=$(run_once "${commands[$i]}")
      times[$i]+="${line% *} "
      local kib=${line#* }
      (( kib > ${rss[$i]:-0} )) && rss[$i]=$kib
    done
  done
  local cat_us found_us given_us
  cat_us=$(echo "${times[0]}" | median)
  found_us=$(echo "${times[1]}" | median)
  printf '%-34s cat %7.1f ms | found %7.1f ms %5.2fx %5.1f MiB' "$label" "$(bc -l <<<"$cat_us/1000")" \
    "$(bc -l <<<"$found_us/1000")" "$(bc -l <<<"$found_us/$cat_us")" "$(bc -l <<<"${rss[1]}/1024")"
  if [[ -n "$given" ]]; then
    given_us=$(echo "${times[2]}" | median)
    printf ' | given %7.1f ms %5.2fx %5.1f MiB' "$(bc -l <<<"$given_us/1000")" "$(bc -l <<<"$given_us/$cat_us")" \
      "$(bc -l <<<"${rss[2]}/1024")"
  fi
  if [[ -n "$compare" ]]; then
    local other_found other_given
    other_found=$(echo "${times[$other]}" | median)
    printf ' || compared found %7.1f ms, this/that %5.2f' "$(bc -l <<<"$other_found/1000")" \
      "$(bc -l <<<"$found_us/$other_found")"
    if [[ -n "$given" ]]; then
      other_given=$(echo "${times[$((other + 1))]}" | median)
      printf ' | given %7.1f ms, this/that %5.2f' "$(bc -l <<<"$other_given/1000")" "$(bc -l <<<"$given_us/$other_given")"
    fi
  fi
  echo
}

# Builds the upgrade file of $1 with the builder's options $2 in its own folder; echoes its path.
build() {
  local folder
  folder=$(mktemp -d "$work/build.XXXXXX")
  (cd "$folder" && "$tool" -n "$1" $2 >/dev/null)
  echo "$folder"/*
}

families() {
  local prefix=$1 type section marks whole file options given label
  for type in sum32 crc32; do
    for section in 0 1024 65536 3145728; do
      for marks in 1 0; do
        [[ $section == 0 && $marks == 0 ]] && continue
        for whole in 1 0; do
          options="-t $type -s $section -p $marks -c $whole"
          given="-e little -s $section -p $marks -c $whole"
          label="$type -s $section"
          (( section > 0 )) && label+=" -p $marks"
          label+=" -c $whole"
          file=$(build "$image" "$options")
          cat "$file" >/dev/null
          measure "$label" "$file" "$given" "$prefix"
          rm -rf "$(dirname "$file")"
        done
      done
    done
  done
  local zeros="$work/zeros.bin" padded="$work/padded.bin" pad=$(( 4 << 20 ))
  { head -c $((1 << 20)) /dev/zero; head -c $(( (image_mib - 1) << 20 )) "$image"; } >"$zeros"
  { head -c $(( (image_mib << 20) - pad )) "$image"; head -c "$pad" /dev/zero | tr '\0' '\377'; } >"$padded"
  for file in "$zeros" "$padded"; do
    local built
    built=$(build "$file" "")
    cat "$built" >/dev/null
    measure "sum32 defaults, $(basename "$file" .bin)" "$built" "" "$prefix"
    rm -rf "$(dirname "$built")"
  done
}

for cores in "${core_lists[@]}"; do
  if [[ "$cores" == all ]]; then
    echo "== all cores"
    families ""
  else
    taskset -c "$cores" true || { echo "taskset cannot use cores $cores" >&2; exit 1; }
    echo "== taskset -c $cores"
    families "taskset -c $cores"
  fi
done
