#!/usr/bin/env bash
# Runs one test with a home of its own, so no test reads or writes the
# user's settings, log or temporary folder:
#
#   test_home.sh <homes-folder> [--name <test>] <command> [args...]
#
# <homes-folder>/<test> is made fresh (a left-over of an earlier run goes)
# and holds HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
# XDG_RUNTIME_DIR and TMPDIR. It stays after the test for a look at what a
# failed test left; the next run of the test replaces it. Without --name the
# test is named by its GoogleTest filter (a program listing its tests is
# named <program>.list), else by its program.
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
home="$homes/$name"
rm -rf "$home"
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/runtime" "$home/tmp"
chmod 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp"
exec "$@"
