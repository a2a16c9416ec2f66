#!/usr/bin/env bash
# The e-mail sign-up on the tutorial's last page: text that is no address keeps the page, an address goes on to
# the set-up step. This build has no sign-up address, so the sign-up is logged as failed and stays pending, and
# the next start tries it again.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-signup.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

logs=$HOME/.local/share/Zorvane/Nivello/Logs
failure='Subscribe connection failed with error: no sign-up address configured'
failures() {
    find "$logs" -type f -exec cat {} + 2>/dev/null | grep -c -F "$failure" || true
}

first=$(start_app first)
tutorial=$(wait_event '^shown TutorialWindow ' 90 | awk '{print $3}')
wait_event '^tutorial loaded$' 90 >/dev/null
focus "$tutorial"
click_in "$tutorial" 297 200
# On to the last page; its field takes the keyboard.
for page in 1 2 3 4; do
    until_event "^tutorial page $page\$" 30 key Right
done
type_text 'anna'
key Return
shot 70-signup-refused 1.5
[ "$(failures)" = 0 ] || fail "text that is no address was sent"

key ctrl+a
type_text 'anna+news@example.com'
shot 71-signup-typed 0.5
key Return
wait_event '^setup shown$' 30 >/dev/null
shot 72-signup-then-set-up 1
[ "$(failures)" = 1 ] || fail "the sign-up was not tried once: $(failures) failure lines"
grep -q 'NeedToSubscribeUser' "$HOME"/.config/*/*.conf || fail "the sign-up is not pending"

kill "$first"
wait_exit "$first"

# The next start sends the pending sign-up again.
second=$(start_app second)
wait_count '^shown TutorialWindow ' 2 90 >/dev/null
deadline=$((SECONDS + 30))
while [ "$(failures)" -lt 2 ] && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
[ "$(failures)" = 2 ] || fail "the next start did not try the pending sign-up again: $(failures) failure lines"
kill "$second"
wait_exit "$second"
echo "sign-up scenario passed"
