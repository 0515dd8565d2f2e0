#!/usr/bin/env bash
# What ships holds what it must; the tests labelled "package" run this after cpack made the
# package (cmake --workflow --preset package, or --preset windows for the zip).
#
#   check_package.sh deb <deb> <programs>          the .deb's files
#   check_package.sh install <build> <scratch> <programs>
#                                                  cmake --install into <scratch>
#   check_package.sh lintian <deb>                 Debian's checker: no error, no warning
#   check_package.sh man <page>...                 every page renders without a warning
#   check_package.sh zip <zip> <scratch> <version> <resource.h> <objdump> <windres> <programs>
#                                                  exactly the files a Windows user gets, every
#                                                  program with its icon and version resource
#   check_package.sh sums <folder> <file>          <folder>/SHA256SUMS matches <file>
#
# <programs> is one argument: the shipped programs' names, separated by ";".
set -euo pipefail

fail() {
  echo "$*" >&2
  exit 1
}

check_deb() {
  local deb="$1"
  local -a programs
  IFS=';' read -ra programs <<<"$2"
  [[ -f "$deb" ]] || fail "$deb is missing: make it first (cmake --workflow --preset package)"
  local contents
  contents="$(dpkg-deb -c "$deb")"
  echo "$contents"
  for program in "${programs[@]}"; do
    grep -q " \./usr/bin/$program\$" <<<"$contents" || fail "no /usr/bin/$program in $deb"
    grep -q " \./usr/share/man/man1/$program\.1\.gz\$" <<<"$contents" || fail "no man page of $program in $deb"
  done
  grep -q ' \./usr/share/doc/lorvantele/copyright$' <<<"$contents" || fail "no copyright file in $deb"
  grep -q ' \./usr/share/doc/lorvantele/changelog\.gz$' <<<"$contents" || fail "no changelog in $deb"
  # The CMake package for firmware projects, and the receiver's sources.
  grep -q ' \./usr/share/cmake/Lorvantele/LorvanteleConfig\.cmake$' <<<"$contents" || fail "no CMake package in $deb"
  grep -q ' \./usr/share/lorvantele/receive/lorvantele_receive\.c$' <<<"$contents" || fail "no receiver sources in $deb"
  # The description names both programs.
  local description
  description="$(dpkg-deb -f "$deb" Description)"
  for program in "${programs[@]}"; do
    grep -qw -- "$program" <<<"$description" || fail "the package description does not name $program"
  done
}

check_install() {
  local build="$1" scratch="$2"
  local -a programs
  IFS=';' read -ra programs <<<"$3"
  rm -rf "$scratch"
  cmake --install "$build" --prefix "$scratch"
  for program in "${programs[@]}"; do
    [[ -x "$scratch/bin/$program" ]] || fail "$program was not installed"
    [[ -f "$scratch/share/man/man1/$program.1.gz" ]] || fail "the man page of $program was not installed"
  done
  [[ -f "$scratch/share/doc/lorvantele/changelog.gz" ]] || fail "the changelog was not installed"
  [[ -f "$scratch/share/cmake/Lorvantele/LorvanteleConfig.cmake" ]] || fail "the CMake package was not installed"
  rm -rf "$scratch"
}

check_man() {
  local page warnings
  for page in "$@"; do
    warnings="$(groff -man -Tutf8 -ww "$page" 2>&1 >/dev/null)"
    [[ -z "$warnings" ]] || fail "$page: $warnings"
  done
}

check_zip() {
  local zip="$1" scratch="$2" version="$3" resource="$4" objdump="$5" windres="$6"
  local -a programs
  IFS=';' read -ra programs <<<"$7"
  [[ -f "$zip" ]] || fail "$zip is missing: make it first (cmake --workflow --preset windows)"
  local top
  top="$(basename "$zip" .zip)"
  local -a expected=("$top/README.md" "$top/LICENSE" "$top/USAGE.txt")
  for program in "${programs[@]}"; do expected+=("$top/$program.exe" "$top/$program.html"); done
  # The CMake package for firmware projects, and the receiver's sources.
  expected+=("$top/cmake/" "$top/receive/" "$top/receive/lorvantele_receive.h" "$top/receive/lorvantele_receive.c")
  for file in LorvanteleConfig LorvanteleConfigVersion LorvanteleReceive LorvanteleUpgradeFile LorvanteleUpgradeStep; do
    expected+=("$top/cmake/$file.cmake")
  done
  local contents
  contents="$(cmake -E tar tf "$zip" | sort)"
  echo "$contents"
  [[ "$contents" == "$(printf '%s\n' "${expected[@]}" | sort)" ]] ||
    fail "$zip does not hold exactly: ${expected[*]}"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  (cd "$scratch" && cmake -E tar xf "$zip")
  for program in "${programs[@]}"; do
    sh "$(dirname "$0")/check_windows_exe.sh" "$scratch/$top/$program.exe" "$resource" "$objdump" "$windres" "$version"
    grep -qi "<title>$program</title>" "$scratch/$top/$program.html" || fail "$program.html is not its man page"
  done
  rm -rf "$scratch"
}

check_sums() {
  local folder="$1" file="$2"
  [[ -f "$folder/SHA256SUMS" ]] || fail "no SHA256SUMS beside $file"
  grep -q "  $(basename "$file")\$" "$folder/SHA256SUMS" || fail "SHA256SUMS does not list $(basename "$file")"
  (cd "$folder" && sha256sum --check --strict SHA256SUMS)
}

what="$1"
shift
case "$what" in
  deb) check_deb "$@" ;;
  install) check_install "$@" ;;
  lintian) lintian --pedantic --display-info --fail-on error,warning "$1" ;;
  man) check_man "$@" ;;
  zip) check_zip "$@" ;;
  sums) check_sums "$@" ;;
  *) fail "unknown check: $what" ;;
esac
