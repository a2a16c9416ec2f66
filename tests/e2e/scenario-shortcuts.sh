#!/usr/bin/env bash
# The system-wide shortcuts: after the set-up unlocks, a visible file is hidden by Super+Ctrl+H and the program
# locks with Super+Ctrl+L, both pressed while no window of the program has the keyboard.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-shortcuts.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

password='Blue-Harbour-42'


# ---- first start: the set-up creates the primary vault and unlocks into the depot window
first_run_to_depot
grep -rqs "Global shortcuts are registered through X11\." "$HOME/.local/share/Zorvane/Nivello/Logs" ||
    fail "the shortcuts were not registered through X11"

# ---- a file handed over by a second start is hidden; its switch brings it back: one visible item
secret=$HOME/Documents/secret.txt
echo "the harbour at dawn" >"$secret"
timeout 60 "$app" "$secret" >"$shots/app-hand-over.log" 2>&1 || fail "the second instance did not exit cleanly"
row=$(wait_event '^row secret\.txt [0-9]+ [0-9]+ hidden$' 60)
[ ! -e "$secret" ] || fail "the handed-over file is still at its origin"
focus "$depot"
click_in "$depot" "$(echo "$row" | awk '{print $3}')" "$(echo "$row" | awk '{print $4}')"
wait_event '^row secret\.txt [0-9]+ [0-9]+ visible$' 60 >/dev/null
deadline=$((SECONDS + 30))
while [ ! -e "$secret" ] && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
[ -e "$secret" ] || fail "the unhidden file did not come back"
sleep 1

# ---- Super+Ctrl+H from outside the program hides it
focus_root
key ctrl+super+h
deadline=$((SECONDS + 60))
while [ -e "$secret" ] && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
[ ! -e "$secret" ] || fail "Super+Ctrl+H did not hide the visible file"
wait_count '^row secret\.txt [0-9]+ [0-9]+ hidden$' 2 60 >/dev/null

# ---- Super+Ctrl+L from outside the program locks: the gate comes back
focus_root
key ctrl+super+l
wait_event '^locked$' 30 >/dev/null
wait_count '^shown GateWindow ' 1 30 >/dev/null
shot 22-gate-after-lock-shortcut 1.5

# Locked, the lock shortcut does nothing more.
key ctrl+super+l
sleep 1
[ "$(count_events '^locked$')" = 1 ] || fail "the lock shortcut locked again while locked"
kill -0 "$first" 2>/dev/null || fail "the program ended"
kill -TERM "$first"
wait_exit "$first" 30
echo "shortcuts scenario passed"
