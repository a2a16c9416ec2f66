#!/usr/bin/env bash
# The e-mail sign-up in a build without a sign-up address (the default): the tutorial's last page asks for no
# address, nothing is stored or sent, and the next start retries nothing. Typing on the last page changes nothing.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-signup.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

logs=$HOME/.local/share/Zorvane/Nivello/Logs
failures() {
    find "$logs" -type f -exec cat {} + 2>/dev/null | grep -c -F 'Subscribe connection failed' || true
}
nothing_kept() {
    ! grep -q -E 'NeedToSubscribeUser|UserSubscriptionEmail' "$HOME"/.config/*/*.conf 2>/dev/null
}

first=$(start_app first)
tutorial=$(wait_event '^shown TutorialWindow ' 90 | awk '{print $3}')
wait_event '^tutorial loaded$' 90 >/dev/null
focus "$tutorial"
click_in "$tutorial" 297 200
for page in 1 2 3 4; do
    until_event "^tutorial page $page\$" 30 key Right
done
shot 70-last-page-without-signup 1
type_text 'anna@example.com'
key Return
until_event '^setup shown$' 30 key Right
[ "$(failures)" = 0 ] || fail "a sign-up was tried"
nothing_kept || fail "a sign-up was stored"

kill "$first"
wait_exit "$first"

# The next start has nothing to send again.
second=$(start_app second)
wait_count '^shown TutorialWindow ' 2 90 >/dev/null
wait_count '^tutorial loaded$' 2 90 >/dev/null
[ "$(failures)" = 0 ] || fail "the next start tried a sign-up"
nothing_kept || fail "a sign-up was stored"
kill "$second"
wait_exit "$second"
echo "sign-up scenario passed"
