#!/usr/bin/env bash
# The tray icon's panel on Wayland (a headless sway with waybar's tray): in "Recently Used" a row's switch unhides its
# file and the rows stay where they are while the panel is open, so a second click at the same place hides that file
# again and touches no other; a name with a line break shows on one line; the panel's Lock button closes the panel
# with the lock and leaves the gate alone on the output. Then the same after a restart at twice the scale
# (QT_SCALE_FACTOR=2). Screenshots p1… at scale 1, p2… at scale 2.
# Usage (from run-wayland.sh, inside a session bus): scenario-panel.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"
# shellcheck source=tests/e2e/lib-sway.sh
source "$here/lib-sway.sh"

password='Blue-Harbour-42'
output_width=1280 # the output's width in the layout; the tray's icon is the last of the bar along its top
docs=$HOME/Documents
names=(alpha.txt beta.txt gamma.txt $'two\nlines.txt')

sway_start
keyring_start
waybar_start

# The virtual pointer places the pointer in a layout of 1280x800 that it stretches over the output: on a larger output
# a point of the layout is scaled down to it.
pointer_to() {
    pointer_command abs $(($1 * 1280 / output_width)) $(($2 * 1280 / output_width))
}

window_gone() { ! window_visible "$1"; }
all_hidden() {
    local name
    for name in "${names[@]}"; do [ ! -e "$docs/$name" ] || return 1; done
}
# The files other than `1` that are back in their folder.
others_back() {
    local name
    for name in "${names[@]}"; do
        [ "$name" = "$1" ] || [ ! -e "$docs/$name" ] || echo "$name"
    done
}
# The last place the panel logged for the switch of `name`: "x y" in the panel's pixels.
panel_row() {
    grep -E "^panel row $1 [0-9]+ [0-9]+\$" "$events" | tail -n1 | awk '{print $(NF-1), $NF}'
}

# "name x y" of the lowest of the rows of the plain names as the panel last logged them (each opening logs them all).
bottom_row() {
    local name x y best="" lowest=-1
    for name in "${names[@]:0:3}"; do
        read -r x y < <(panel_row "${name//./\\.}")
        if [ -n "${y:-}" ] && [ "$y" -gt "$lowest" ]; then
            best="$name $x $y"
            lowest=$y
        fi
    done
    echo "$best"
}

# Opens the panel from the icon in waybar's tray; sets `traypanel`.
open_panel() {
    local newest shown
    newest=$(sway_windows "$pid" | tail -n1 | awk '{print $1}')
    shown=$(count_events '^shown MenuAppWindow ')
    pointer_to $((output_width - 4 - 11)) 15
    pointer_click 1
    wait_count '^shown MenuAppWindow ' $((shown + 1)) 20 >/dev/null
    traypanel=$(wait_new_window "$pid" "$newest" '.*' 20)
}

# Clicks the switch at `x y` of the open panel and waits until the list has taken the end of the operation and the
# file `name` is at its origin (`there` 1) or gone (0).
flip_at() {
    local x=$1 y=$2 name=$3 there=$4 idle
    idle=$(count_events '^panel list idle$')
    click_in "$traypanel" "$x" "$y"
    wait_count '^panel list idle$' $((idle + 1)) 60 >/dev/null
    if [ "$there" = 1 ]; then
        poll 30 "the switch did not bring $name back" test -e "$docs/$name"
    else
        poll 30 "the switch did not hide $name" test ! -e "$docs/$name"
    fi
}

# One pass with the panel at the scale of the running process `pid`, screenshots prefixed `p`.
panel_pass() {
    local p=$1 name x y x2 y2 back
    focus "$depot"
    open_panel
    wait_event '^panel row two lines\.txt [0-9]+ [0-9]+$' 20 >/dev/null
    shot "${p}1-panel-recently-used"

    # The switch of the lowest row: the unhide makes its file the most recently used.
    read -r name x y < <(bottom_row)
    [ -n "${y:-}" ] || fail "no rows were logged"
    flip_at "$x" "$y" "$name" 1
    read -r x2 y2 < <(panel_row "${name//./\\.}")
    [ "$x2 $y2" = "$x $y" ] || fail "the row of $name moved from $x,$y to $x2,$y2 while the panel was open"
    shot "${p}2-panel-after-unhide"
    # The same place again: that file leaves its folder again and no other file comes back.
    flip_at "$x" "$y" "$name" 0
    back=$(others_back "$name")
    [ -z "$back" ] || fail "the second click at the same place brought back: $back"

    # The panel's Lock button: the panel goes with the lock, the gate stays alone.
    read -r x y < <(grep -E '^panel lock [0-9]+ [0-9]+$' "$events" | tail -n1 | awk '{print $3, $4}')
    [ -n "${y:-}" ] || fail "the place of the panel's Lock button was not logged"
    click_in "$traypanel" "$x" "$y"
    wait_count '^locked$' "$2" 30 >/dev/null
    poll 10 "the panel stayed open after the lock" window_gone "$traypanel"
    gate=$(wait_sole_window "$pid" "$depot" 30)
    shot "${p}3-locked-panel-closed"
}

# ---- first start: the set-up with its keyring copy, into the depot window
setup_to_keyring_question p0
focus "$question"
key Return
wait_event '^shown VaultSaveDialog ' 60 >/dev/null
dialog=$(wait_new_window "$first" "$question" '.*' 30)
focus "$dialog"
key Return
wait_event '^unlocked$' 60 >/dev/null
wait_event '^shown MainWindow ' 60 >/dev/null
depot=$(wait_sole_window "$first" "$dialog" 60)
pid=$first

# ---- four files handed over by a second start are hidden at once
for name in "${names[@]}"; do printf '%s' "$name" >"$docs/$name"; done
idle=$(count_events '^operations idle$')
timeout 60 "$app" "${names[@]/#/$docs/}" >"$shots/app-handover.log" 2>&1 || fail "the second instance did not exit cleanly"
poll 60 "the handed-over files were not hidden" all_hidden
# The files leave their folder before the operation ends: a switch flipped before that is refused as busy.
wait_operations "$idle"

panel_pass p1 1

# ---- quit from the gate; a start at twice the scale on an output twice as large, unlocked at the gate
focus "$gate"
key ctrl+q
wait_exit "$first" 30
swaymsg -q output HEADLESS-1 resolution 2560x1600 scale 1 || fail "the output did not take 2560x1600"
output_is_large() { swaymsg -t get_outputs | grep -q '"width": 2560'; }
poll 10 "the output is not 2560 wide" output_is_large
output_width=2560
: >"$events"
pid=$(QT_SCALE_FACTOR=2 start_app second)
wait_event '^shown GateWindow ' 60 >/dev/null
gate=$(wait_windows "$pid" 1 60)
focus "$gate"
unlock_at_gate "$gate" 1
wait_event '^shown MainWindow ' 60 >/dev/null
depot=$(wait_sole_window "$pid" "$gate" 60)

panel_pass p2 1

focus "$gate"
key ctrl+q
wait_exit "$pid" 30
echo "panel scenario passed"
