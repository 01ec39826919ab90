#!/usr/bin/env bash
# The user's own files around a test run: their state before the first test
# and a comparison after the last (the setup and cleanup of the CTest fixture
# every test requires):
#
#   user_files.sh record <state-file> [<source-tree>]
#   user_files.sh compare <state-file> [<source-tree>]
#
# The state is the digest of every file under ~/.config/Valdor (the
# program's settings), of ~/Quil.log (its log), the names in the home
# folder, and the entries of the temporary folder with the names the
# program and its tests use, but the tests' own folders (with the digest of
# AppLog.log, which the program's log appends to). A file that does not
# exist is recorded as absent, so one a run creates is seen as well. Given
# the source tree, the Python bytecode in it (its build folders aside) is
# listed too: a run leaves the tree as it found it.
set -euo pipefail
mode=$1
state=$2
source_tree=${3:-}
tmp=/tmp

digest() { # <path>
  if [[ -f "$1" ]]; then
    printf '%s %s\n' "$(sha256sum <"$1" | cut -d' ' -f1)" "$1"
  else
    printf 'absent %s\n' "$1"
  fi
}

snapshot() {
  local file
  if [[ -d "$HOME/.config/Valdor" ]]; then
    while IFS= read -r -d '' file; do
      digest "$file"
    done < <(find "$HOME/.config/Valdor" -type f -print0 | sort -z)
  fi
  digest "$HOME/.config/Valdor/Quillon.conf"
  digest "$HOME/Quil.log"
  echo "home: $(cd "$HOME" && ls -A | tr '\n' ' ')"
  digest "$tmp/AppLog.log"
  # A test's own temporary folders (quil-<8 hex digits>, .run and .bin; see
  # test_home.sh) come and go with it, and another run's tests beside this
  # one make theirs too: they are the harness's, not the program's.
  echo "temporary folder: $(cd "$tmp" && ls -A | grep -E '^(quil|Quil|AppLog\.log|runtime-|bench-mavik-|mavik-abs)' \
    | grep -vE '^quil-[0-9a-f]{8}(\.run|\.bin)?$' | tr '\n' ' ' || true)"
  if [[ -n "$source_tree" ]]; then
    echo "bytecode in the source tree: $(find "$source_tree" \( -path "$source_tree/build*" -o -path "$source_tree/.git" \) \
      -prune -o \( -name __pycache__ -o -name '*.pyc' \) -print | sort | tr '\n' ' ')"
  fi
}

case "$mode" in
  record)
    mkdir -p "$(dirname "$state")"
    snapshot >"$state"
    cat "$state"
    rm -f "$state.no-x11"
    [[ -d "$tmp/.X11-unix" ]] || touch "$state.no-x11"
    ;;
  compare)
    if ! [[ -f "$state" ]]; then
      echo "no record of the user's files at $state" >&2
      exit 1
    fi
    # The GUI tests' X servers make the folder for their sockets; a run
    # that found none leaves none (rmdir keeps it while a server uses it).
    if [[ -e "$state.no-x11" ]]; then
      rmdir "$tmp/.X11-unix" 2>/dev/null || true
      rm -f "$state.no-x11"
    fi
    if ! diff -u "$state" <(snapshot); then
      echo "the test run changed the user's files above (- before, + after)" >&2
      exit 1
    fi
    echo "the user's settings, log, home and temporary folder (and the source tree's bytecode) are as before the run"
    ;;
  *)
    echo "usage: user_files.sh record|compare <state-file>" >&2
    exit 2
    ;;
esac
