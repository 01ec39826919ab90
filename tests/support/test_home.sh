#!/usr/bin/env bash
# Runs one test with a home of its own, so no test reads or writes the
# user's settings, log or temporary folder:
#
#   test_home.sh <homes-folder> [--name <test>] <command> [args...]
#
# <homes-folder>/<test> is made fresh (a left-over of an earlier run goes)
# and holds HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME; it stays
# after the test, and the next run of the test replaces it. TMPDIR and
# XDG_RUNTIME_DIR are a short folder of the test's own in the system's
# temporary folder, removed when the test ends (a failed test's temporary
# files are moved to <homes-folder>/<test>/tmp first): local sockets live
# there, and a socket's path may not be longer than 107 bytes, which a folder
# under the build may well be. Its name is fixed per test, so a test that
# was killed leaves it only until its next run. Without --name the test is
# named by its GoogleTest filter (a program listing its tests is named
# <program>.list), else by its program.
#
# "python3" is the system's (/usr/bin/python3, which scripts/bootstrap
# installs) when there is one: a wrapper found first on the user's PATH (a
# version manager's shim, say) can take seconds to start, longer than a test
# waits for its peer's first line, and the peers need only the standard
# library.
set -euo pipefail
homes=$1
shift
name=""
if [[ "${1:-}" == --name ]]; then
  name=$2
  shift 2
fi
if [[ -z "$name" ]]; then
  previous=""
  for arg in "$@"; do
    case "$arg" in
      --gtest_filter=*) name=${arg#--gtest_filter=} ;;
      --gtest_list_tests) name="$(basename "$previous").list" ;;
    esac
    previous=$arg
  done
fi
[[ -n "$name" ]] || name=$(basename "$1")
# Parameterised GoogleTest names hold slashes.
name=${name//\//_}
# Absolute, so that two trees' runs of the same name (make's relative
# build/test-home, say) never share, and remove, one temporary folder.
[[ "$homes" == /* ]] || homes="$PWD/$homes"
home="$homes/$name"

# A 32-bit FNV-1a hash of the text as 8 hex digits, in the shell itself: a
# suite starts this script for every test, and each process it starts costs.
hash8() {
  local LC_ALL=C text=$1 h=2166136261 i c
  for ((i = 0; i < ${#text}; i++)); do
    printf -v c '%d' "'${text:i:1}"
    ((h = ((h ^ (c & 255)) * 16777619) & 0xffffffff))
  done
  printf -v REPLY '%08x' "$h"
}

# Short: some tests build long paths below it, and sockets live there.
hash8 "$home"
run="${TMPDIR:-/tmp}/quil-$REPLY"
if [[ -e "$home" || -e "$run" || -e "$run.run" || -e "$run.bin" ]]; then
  rm -rf "$home" "$run" "$run.run" "$run.bin"
fi
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache"
mkdir -m 700 "$run" "$run.run" "$run.bin"
# A test may leave a folder it cannot write; only then is chmod needed.
trap 'rm -rf "$run" "$run.run" "$run.bin" 2>/dev/null \
  || { chmod -R u+rwx "$run" "$run.run" 2>/dev/null; rm -rf "$run" "$run.run" "$run.bin"; }' EXIT
if [[ -x /usr/bin/python3 ]]; then
  ln -s /usr/bin/python3 "$run.bin/python3"
  PATH="$run.bin:$PATH"
fi
# The peers' bytecode would land beside them in the source tree; a test's
# peers start once, so it is not written at all.
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$run.run" TMPDIR="$run" PATH PYTHONDONTWRITEBYTECODE=1
status=0
"$@" || status=$?
if [[ $status -ne 0 && -n "$(ls -A "$run")" ]]; then
  cp -a "$run" "$home/tmp" 2>/dev/null || true
fi
exit "$status"
