#!/usr/bin/env bash
# The preferences window: its four tabs, a recorder recording, a combination the program's own menu uses refused,
# and a newly recorded lock shortcut that locks the program from outside it, Ctrl+W closing it; then the window at
# twice the scale. The window opens centred on the depot window it is opened from at both scales.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-prefs.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

password='Blue-Harbour-42'


# Clicks the toolbar item of tab $2 (1 to 4) of the preferences window $1, where the window last logged it; returns
# once the window has switched and logged its places anew.
tab() {
    local x y switched
    read -r x y < <(grep -E "^tab $2 " "$events" | tail -1 | awk '{print $3, $4}')
    [ -n "${x:-}" ] || fail "the place of tab $2 was not logged"
    switched=$(count_events "^tab $2 ")
    click_in "$1" "$x" "$y"
    wait_count "^tab $2 " $((switched + 1)) 20 >/dev/null
}

# Opens the preferences window from the depot window $1 (Ctrl+comma, the primary menu's key) and prints its id.
open_preferences() {
    focus "$1"
    key ctrl+comma
    wait_count '^shown Preferences ' "$2" 20 | awk '{print $3}'
}

# "x y width height" of the window $1 on the screen.
window_place() {
    local info
    info=$(xwininfo -id "$1")
    awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} /Width:/ {w = $2} /Height:/ {h = $2}
        END {print x, y, w, h}' <<<"$info"
}
# Fails unless the window $1 lies inside the screen; prints "x y width height screen-width screen-height".
inside_screen() {
    local screen x y w h
    wait_viewable "$1"
    screen=$(xdpyinfo | awk '/dimensions:/ {print $2}')
    read -r x y w h < <(window_place "$1")
    local sw=${screen%x*} sh=${screen#*x}
    echo "window $1 at $x,$y ${w}x$h on ${sw}x$sh" >&2
    ((x >= 0 && y >= 0 && x + w <= sw && y + h <= sh)) || fail "window $1 at $x,$y ${w}x$h leaves the ${sw}x$sh screen"
    echo "$x $y $w $h $sw $sh"
}
# Fails unless the window $1 lies inside the screen and centred on it: across exactly, and down but for the title
# bar the program leaves room for above it (no window manager draws one here).
expect_centred() {
    local x y w h sw sh
    read -r x y w h sw sh < <(inside_screen "$1")
    local across=$((x - (sw - x - w))) down=$((y - (sh - y - h)))
    ((across >= -2 && across <= 2 && down >= 0 && down <= 80)) || fail "window $1 at $x,$y ${w}x$h is not centred"
}
# Fails unless the window $1 lies inside the screen, centred on the window $2 it was opened from.
expect_centred_on() {
    local x y w h ox oy ow oh
    read -r x y w h _ _ < <(inside_screen "$1")
    read -r ox oy ow oh < <(window_place "$2")
    # Twice the distance between the centres, in whole pixels.
    local across=$((2 * x + w - 2 * ox - ow)) down=$((2 * y + h - 2 * oy - oh))
    ((across >= -4 && across <= 4 && down >= -4 && down <= 4)) ||
        fail "window $1 at $x,$y ${w}x$h is not centred on $2 at $ox,$oy ${ow}x$oh"
}

# ---- first start: the set-up creates the primary vault and unlocks into the depot window
first_run_to_depot

# ---- the four tabs
prefs=$(open_preferences "$depot" 1)
focus "$prefs"
shot 50-preferences-general 0.5
expect_centred_on "$prefs" "$depot"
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
wait_event '^recording lock on$' 20 >/dev/null
shot 52-preferences-shortcuts 0.3
questions=$(count_events '^shown Alert ')
key ctrl+q
refusal=$(wait_count '^shown Alert ' $((questions + 1)) 20 | awk '{print $3}')
wait_viewable "$refusal"
shot 54-shortcut-taken 0.3
kill -0 "$first" 2>/dev/null || fail "Ctrl+Q while recording quit the program"
key Return
poll 20 "the refusal of Ctrl+Q stayed" gone "$refusal"
# The keyboard goes back to the window once the refusal is gone, later on a loaded machine: keys typed before that
# land nowhere.
poll 20 "the preferences window did not take the keyboard back" has_keyboard "$prefs"
still_recording() { [ "$(grep -E '^recording lock ' "$events" | tail -n1)" = "recording lock on" ]; }
recording_ended() { ! still_recording; }
poll 20 "the lock recorder stopped recording" still_recording
# The recording ends with the combination it takes. Where the keys went elsewhere (the X focus still moving back
# from the refusal on a loaded machine: the screenshot then shows the modifiers held and no key), the recorder still
# records and the combination is typed again; a recorder that records takes every key, so a second one cannot act.
recorded=
for _ in 1 2 3; do
    key ctrl+alt+k
    if within 10 recording_ended; then
        recorded=1
        break
    fi
    echo "the recorder took no Ctrl+Alt+K; typing it again" >&2
    poll 20 "the preferences window did not take the keyboard back" has_keyboard "$prefs"
done
[ -n "$recorded" ] || fail "the lock recorder took no Ctrl+Alt+K in three tries"
lock_shortcut_stored() { grep -rqs 'GlobalShortcutLockCode' "$HOME/.config"; }
poll 20 "the recorded lock shortcut was not stored" lock_shortcut_stored
shot 55-lock-shortcut-recorded 0.3
key ctrl+w
poll 20 "the window $prefs is still open" gone "$prefs"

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
focus "$gate"
type_text "$password"
key Return
wait_event '^unlocked$' 60 >/dev/null
depot=$(wait_event '^shown MainWindow ' 60 | awk '{print $3}')
prefs=$(open_preferences "$depot" 1)
wait_viewable "$prefs"
shot 50-preferences-general-2x 0.8
expect_centred_on "$prefs" "$depot"
shot 68-preferences-placed-2x 0
tab "$prefs" 3
shot 52-preferences-shortcuts-2x 0.3
kill -TERM "$second"
wait_exit "$second" 30
echo "preferences scenario passed"
