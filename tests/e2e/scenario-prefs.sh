#!/usr/bin/env bash
# The preferences window: its four tabs, a recorder recording, a combination the program's own menu uses refused,
# and a newly recorded lock shortcut that locks the program from outside it, Ctrl+W closing it; then the window at
# twice the scale. The window opens centred on the screen at both scales.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-prefs.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

password='Blue-Harbour-42'


# Clicks the toolbar item of tab $2 (1 to 4) of the preferences window $1, where the window last logged it.
tab() {
    local x y
    read -r x y < <(grep -E "^tab $2 " "$events" | tail -1 | awk '{print $3, $4}')
    [ -n "${x:-}" ] || fail "the place of tab $2 was not logged"
    click_in "$1" "$x" "$y"
    sleep 0.8
}

# Opens the preferences window from the depot window $1 (Ctrl+comma, the primary menu's key) and prints its id.
open_preferences() {
    focus "$1"
    key ctrl+comma
    wait_count '^shown Preferences ' "$2" 20 | awk '{print $3}'
}

# Fails unless the window $1 lies inside the screen and centred on it: across exactly, and down but for the title
# bar the program leaves room for above it (no window manager draws one here).
expect_centred() {
    local screen info x y w h
    wait_viewable "$1"
    screen=$(xdpyinfo | awk '/dimensions:/ {print $2}')
    info=$(xwininfo -id "$1")
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
    w=$(awk '/Width:/ {print $2}' <<<"$info")
    h=$(awk '/Height:/ {print $2}' <<<"$info")
    local sw=${screen%x*} sh=${screen#*x}
    echo "window $1 at $x,$y ${w}x$h on ${sw}x$sh"
    ((x >= 0 && y >= 0 && x + w <= sw && y + h <= sh)) || fail "window $1 at $x,$y ${w}x$h leaves the ${sw}x$sh screen"
    local across=$((x - (sw - x - w))) down=$((y - (sh - y - h)))
    ((across >= -2 && across <= 2 && down >= 0 && down <= 80)) || fail "window $1 at $x,$y ${w}x$h is not centred"
}

# Waits until the window $1 is no longer viewable.
wait_closed() {
    local deadline=$((SECONDS + 20))
    while [ $SECONDS -lt $deadline ]; do
        xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable' || return 0
        sleep 0.2
    done
    fail "the window $1 is still open"
}

# ---- first start: the set-up creates the primary vault and unlocks into the depot window
first_run_to_depot

# ---- the four tabs
prefs=$(open_preferences "$depot" 1)
sleep 1
focus "$prefs"
shot 50-preferences-general 0.5
expect_centred "$prefs"
shot 68-preferences-placed 0
tab "$prefs" 2
shot 51-preferences-password 0.3
tab "$prefs" 4
shot 53-preferences-security 0.3
tab "$prefs" 3

# ---- the lock recorder: Ctrl+Q is the menu's Quit, refused; Ctrl+Alt+K is taken
read -r rx ry < <(grep -E '^recorder lock ' "$events" | tail -1 | awk '{print $3, $4}') || true
[ -n "${rx:-}" ] || fail "the lock recorder's place was not logged"
click_in "$prefs" "$rx" "$ry"
sleep 0.8
shot 52-preferences-shortcuts 0.2
key ctrl+q
sleep 1.5
shot 54-shortcut-taken 0.3
kill -0 "$first" 2>/dev/null || fail "Ctrl+Q while recording quit the program"
key Return
sleep 1
key ctrl+alt+k
sleep 1.5
grep -q 'GlobalShortcutLockCode' "$HOME/.config/Zorvane/Nivello.conf" 2>/dev/null ||
    grep -rqs 'GlobalShortcutLockCode' "$HOME/.config" || fail "the recorded lock shortcut was not stored"
shot 55-lock-shortcut-recorded 0.3
key ctrl+w
wait_closed "$prefs"

# ---- the new shortcut, pressed outside the program, locks it
focus_root
key ctrl+alt+k
wait_event '^locked$' 30 >/dev/null
wait_count '^shown GateWindow ' 1 30 >/dev/null
shot 56-gate-after-recorded-shortcut 1.5
kill -TERM "$first"
wait_exit "$first" 30

# ---- twice the scale: the window again, freshly loaded
: >"$events"
second=$(QT_SCALE_FACTOR=2 start_app second)
gate=$(wait_event '^shown GateWindow ' 60 | awk '{print $3}')
# The centre stored at 1x lies in a corner of this screen's smaller points: the gate opens centred instead.
expect_centred "$gate"
sleep 1.5
focus "$gate"
type_text "$password"
key Return
wait_event '^unlocked$' 60 >/dev/null
depot=$(wait_event '^shown MainWindow ' 60 | awk '{print $3}')
sleep 1.5
prefs=$(open_preferences "$depot" 1)
sleep 1
shot 50-preferences-general-2x 0.5
expect_centred "$prefs"
shot 68-preferences-placed-2x 0
tab "$prefs" 3
shot 52-preferences-shortcuts-2x 0.3
kill -TERM "$second"
wait_exit "$second" 30
echo "preferences scenario passed"
