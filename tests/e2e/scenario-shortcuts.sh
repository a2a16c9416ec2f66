#!/usr/bin/env bash
# Locking with a visible item, and the system-wide shortcuts: after the set-up unlocks, a file is brought back
# by its switch; Ctrl+L in the depot window and then Super+Ctrl+L (pressed while no window of the program has the
# keyboard) each lock to the gate, the process running and the file left where it is; Super+Ctrl+H, also while
# locked, hides it.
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
idle=$(count_events '^operations idle$')
click_in "$depot" "$(echo "$row" | awk '{print $3}')" "$(echo "$row" | awk '{print $4}')"
wait_event '^row secret\.txt [0-9]+ [0-9]+ visible$' 60 >/dev/null
poll 30 "the unhidden file did not come back" test -e "$secret"
wait_operations "$idle"

# ---- Ctrl+L with the item visible locks: the gate comes, the process runs on, the file stays
focus "$depot"
key ctrl+l
wait_event '^locked$' 30 >/dev/null
gate=$(wait_event '^shown GateWindow ' 30 | awk '{print $3}')
shot 65-lock-with-visible-item 1.5
kill -0 "$first" 2>/dev/null || fail "the program ended at the lock with a visible item"
[ -e "$secret" ] || fail "the lock moved the visible file"

# ---- unlocked at that gate, then Super+Ctrl+L from outside the program locks again, the item still visible
focus "$gate"
type_text "$password"
key Return
wait_count '^unlocked$' 2 60 >/dev/null
wait_viewable "$(wait_count '^shown MainWindow ' 2 60 | awk '{print $3}')"
focus_root
key ctrl+super+l
wait_count '^locked$' 2 30 >/dev/null
wait_count '^shown GateWindow ' 2 30 >/dev/null
shot 22-gate-after-lock-shortcut 1.5
kill -0 "$first" 2>/dev/null || fail "the program ended at the lock shortcut with a visible item"
[ -e "$secret" ] || fail "the lock shortcut moved the visible file"

# ---- Super+Ctrl+H from outside the program hides it, also while locked
focus_root
key ctrl+super+h
deadline=$((SECONDS + 60))
while [ -e "$secret" ] && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
[ ! -e "$secret" ] || fail "Super+Ctrl+H did not hide the visible file"

# Locked, the lock shortcut does nothing more.
key ctrl+super+l
sleep 1
[ "$(count_events '^locked$')" = 2 ] || fail "the lock shortcut locked again while locked"
kill -0 "$first" 2>/dev/null || fail "the program ended"
kill -TERM "$first"
wait_exit "$first" 30
echo "shortcuts scenario passed"
