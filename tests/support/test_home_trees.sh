#!/usr/bin/env bash
# Two trees that run a test of the same name through test_home.sh with the
# same relative homes folder (make's build/test-home) at the same time must
# each keep their own temporary folder: the second start may not remove the
# first one's files while it runs.
set -euo pipefail
wrapper="$(cd "$(dirname "$0")" && pwd)/test_home.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/a" "$work/b"

# The first tree's test marks its folder, says it is ready, waits (bounded)
# until the second tree's test has run, and checks its mark is still there.
(cd "$work/a" && bash "$wrapper" build/test-home --name same bash -c '
  touch "$TMPDIR/mark" && touch "'"$work"'/ready"
  for ((i = 0; i < 200; i++)); do [[ -e "'"$work"'/done" ]] && break; sleep 0.05; done
  [[ -e "$TMPDIR/mark" ]] || { echo "the first tree lost its temporary folder"; exit 1; }') &
first=$!
for ((i = 0; i < 200; i++)); do [[ -e "$work/ready" ]] && break; sleep 0.05; done
[[ -e "$work/ready" ]] || { echo "the first tree's test never started"; exit 1; }
(cd "$work/b" && bash "$wrapper" build/test-home --name same bash -c '[[ ! -e "$TMPDIR/mark" ]]') \
  || { echo "the second tree saw the first one's folder"; status=1; }
touch "$work/done"
wait "$first" || status=1
[[ ${status:-0} -eq 0 ]] && echo "each tree kept its own temporary folder"
exit "${status:-0}"
