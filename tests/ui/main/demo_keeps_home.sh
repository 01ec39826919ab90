#!/usr/bin/env bash
# The demo end to end, run by a user whose home already holds a log of its
# own: the screenshot run must connect its four units, receive the
# BroxL-D3's uploaded log (in the demo's own home) and update every unit's
# firmware with its package, and neither it nor
# the interactive demo (the real program, started and closed here) may touch
# that file.
#
#   demo_keeps_home.sh <scripts/demo> <build-folder>
set -euo pipefail
demo=$1
build=$2
home=$(mktemp -d)
tmp=$(mktemp -d)
# The interactive demo's own output: shown when it ends without the program.
said=$(mktemp)
trap 'rm -rf "$home" "$tmp" "$said"' EXIT
marker="the user's own log, not the demo's"
printf '%s\n' "$marker" >"$home/Quil.log"
# The program logs to the temporary folder's AppLog.log until it has chosen
# its own log file.
printf '%s\n' "$marker" >"$tmp/AppLog.log"

check_log() { # <after what>
  if [[ "$(cat "$home/Quil.log" 2>/dev/null)" != "$marker" ]]; then
    echo "the user's ~/Quil.log was changed or removed by $1" >&2
    exit 1
  fi
  if [[ "$(cat "$tmp/AppLog.log" 2>/dev/null)" != "$marker" || $(ls -A "$tmp" | wc -l) -ne 1 ]]; then
    echo "the user's temporary folder was written by $1: $(ls -A "$tmp" | tr '\n' ' ')" >&2
    exit 1
  fi
}

status=0
output=$(HOME="$home" TMPDIR="$tmp" bash "$demo" --screenshot --no-build "$build" 2>&1) || status=$?
printf '%s\n' "$output"
# 2: no network namespaces here, the test is skipped.
[[ $status -eq 2 ]] && exit 2
check_log "the screenshot demo"
[[ $status -eq 0 ]] || exit "$status"
# A successful run says so in a line per step, wherever the build folder
# lies (inside the tree the picture's path is shown relative to it); every
# demo package updated its unit. The programs' own output (the idle Dante
# side's errors among it) stays in the demo's log.
steps=(
  "4 of 4 units connected after"
  "wrote (.*/)?screenshots/demo\.png$"
  "the Dante side stays idle"
  "firmware BroxL-D3_V210\.bin: UPDATE COMPLETED .*; Stage Left Finished; "
  "firmware Sorn-D_V120\.bin: UPDATE COMPLETED .*; Stage Right Finished; "
  "firmware BroxL-D2_V140\.bin: UPDATE COMPLETED .*; Monitor World Finished; "
  "firmware Mavik-D_V140\.bin: UPDATE COMPLETED .*; Booth Finished; "
  "[0-3] of 4 units connected while the firmware window was open, 4 again "
  "done; the programs' output is in "
)
for step in "${steps[@]}"; do
  grep -qE "^demo: $step" <<<"$output" || { echo "the demo did not print \"$step\"" >&2; exit 1; }
done
if grep -v '^demo: ' <<<"$output" | grep -q .; then
  echo "the demo printed more than its steps" >&2
  exit 1
fi

# The interactive demo on a virtual display: wait for the program among the
# demo's own processes, give it time to start, then close it. The demo
# first starts its units, which a loaded machine may take long over: the
# wait ends when the program appears or the demo has ended without it, and
# only a demo that neither starts it nor ends is bounded by time.
program=$(readlink -m "$build/app/quillon/quillon")
HOME="$home" TMPDIR="$tmp" bash "$(dirname "$demo")/with-xvfb" "-screen 0 1280x1024x24" bash "$demo" --no-build "$build" >"$said" 2>&1 &
runner=$!
descendants() { # <pid>: every process below it
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    echo "$child"
    descendants "$child"
  done
}
found=""
deadline=$((SECONDS + 150))
while [[ -z "$found" && $SECONDS -lt $deadline ]] && kill -0 "$runner" 2>/dev/null; do
  for pid in $(descendants "$runner"); do
    if [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$program" ]]; then
      found=$pid
    fi
  done
  [[ -n "$found" ]] || sleep 0.2
done
if [[ -z "$found" ]]; then
  kill "$runner" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  echo "the interactive demo did not start the program; it said:" >&2
  tail -n 30 "$said" | sed 's/^/  | /' >&2
  exit 1
fi
sleep 3
kill "$found"
wait "$runner" || true
check_log "the interactive demo"
