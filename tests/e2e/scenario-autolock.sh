#!/usr/bin/env bash
# Auto-lock after 30 seconds of inactivity (the shortest choice of the preferences, stored before the first start).
# The depot window is open while another program has the keyboard and is typed in: the lock comes the chosen time
# after the program lost the keyboard, and the gate shows without taking it, so the keys typed on all reach the
# other program and none the password field. The person turns to the gate and unlocks; the depot window, left active
# without a key or a click, locks by itself after the same time, and that gate has the keyboard.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-autolock.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
command -v xev >/dev/null || { echo "missing xev (scripts/packages.sh installs it)" >&2; exit 1; }

password='Blue-Harbour-42'
interval=30

# "After 30 seconds of inactivity", as the preferences window stores the choice.
mkdir -p "$HOME/.config/Zorvane"
printf '[General]\nAutoLockMode=1\n' >"$HOME/.config/Zorvane/Nivello.conf"

hex() { printf '0x%x' "$1"; }

# Waits until the window has the keyboard; fails naming the one that has it.
wait_focus() {
    local window=$1 what=$2 seconds=${3:-15}
    local deadline=$((SECONDS + seconds))
    while [ $SECONDS -lt $deadline ]; do
        [ "$(xdotool getwindowfocus)" = "$window" ] && return 0
        sleep 0.2
    done
    fail "$what does not have the keyboard: $(hex "$(xdotool getwindowfocus)") has it"
}

# ---- first start: the set-up creates the primary vault and unlocks into the depot window
first_run_to_depot
[ "$(count_events '^locked$')" = 0 ] || fail "locked before the test began"

# ---- another program takes the keyboard and is typed in, a key a second, until the lock comes
typed=$shots/other-program-keys.log
xev -event keyboard -geometry 420x300+820+450 -name 'Other program' >"$typed" 2>&1 &
pids+=($!)
other=$(xdotool search --sync --onlyvisible --name '^Other program$' | head -n1)
[ -n "$other" ] || fail "the other program shows no window"
focus "$other"
wait_focus "$other" "the other program"
left=$SECONDS
while [ "$(count_events '^locked$')" = 0 ]; do
    [ $((SECONDS - left)) -lt $((interval + 60)) ] || fail "no auto-lock within $((interval + 60))s of leaving the program"
    xdotool key x
    sleep 1
done
elapsed=$((SECONDS - left))
[ $elapsed -ge $((interval - 5)) ] || fail "the auto-lock came ${elapsed}s after the program lost the keyboard"
gate=$(wait_event '^shown GateWindow ' 30 | awk '{print $3}')
wait_viewable "$gate"

# The keys typed on after the lock all reach the other program, Return among them; the gate takes none.
before=$(grep -c 'KeyPress event' "$typed" || true)
xdotool type --delay 80 -- "still typing"
key Return
deadline=$((SECONDS + 15))
until [ "$(grep -c 'KeyPress event' "$typed" || true)" -ge $((before + 13)) ]; do
    [ $SECONDS -lt $deadline ] || fail "keys typed after the auto-lock did not reach the other program"
    sleep 0.2
done
[ "$(hex "$(xdotool getwindowfocus)")" != "$gate" ] || fail "the auto-lock's gate took the keyboard"
wait_focus "$other" "the other program, after the auto-lock,"
[ "$(count_events '^unlocked$')" = 1 ] || fail "the keys typed after the auto-lock unlocked"
shot 70-autolock-gate-behind-the-other-program

# ---- the person turns to the gate: its password field has the keyboard
focus "$gate"
type_text "$password"
key Return
wait_count '^unlocked$' 2 60 >/dev/null
depot=$(wait_count '^shown MainWindow ' 2 60 | awk '{print $3}')
unlocked=$SECONDS
wait_viewable "$depot"
wait_focus "$((depot))" "the depot window after the unlock" 30

# ---- the depot window left active without input locks after the chosen time
while [ "$(count_events '^locked$')" = 1 ]; do
    [ $((SECONDS - unlocked)) -lt $((interval + 60)) ] ||
        fail "the active depot window left without input did not lock within $((interval + 60))s"
    sleep 0.5
done
elapsed=$((SECONDS - unlocked))
[ $elapsed -ge $((interval - 5)) ] || fail "the active depot window locked ${elapsed}s after the unlock"
gate=$(wait_count '^shown GateWindow ' 2 30 | awk '{print $3}')
wait_viewable "$gate"
# Nivello was active: its gate takes the keyboard.
wait_focus "$((gate))" "the gate of the active program's auto-lock"
shot 71-autolock-of-the-active-depot-window

kill -0 "$first" 2>/dev/null || fail "the program ended"
kill -TERM "$first"
wait_exit "$first" 30
echo "auto-lock scenario passed"
