#!/usr/bin/env bash
# The depot window's own look: the whole window at scale 1 and 2, the lights under the pointer, the source list
# (a group being renamed, the add row and a header under the pointer, at scale 1 and 2), the item rows with a
# scroll fade, and the counters of the source list's rows.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-drawn.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

password='Blue-Harbour-42'

# A picture of one window, or of a part of it ("WxH+X+Y" in the window's pixels).
window_shot() {
    local name=$1 window=$2 crop=${3:-}
    sleep 0.8
    if [ -n "$crop" ]; then
        import -window "$window" -crop "$crop" +repage "$shots/$name.png" || fail "screenshot $name"
    else
        import -window "$window" "$shots/$name.png" || fail "screenshot $name"
    fi
    echo "screenshot: $shots/$name.png"
}

# ---- first start: the set-up creates the primary vault and unlocks into the depot window
first_run_to_depot

# ---- enough files for the list to scroll
mkdir -p "$HOME/Documents/Trip" "$HOME/Documents/Taxes"
files=()
for i in $(seq -w 1 24); do
    folder=Trip
    [ $((10#$i % 3)) -eq 0 ] && folder=Taxes
    name="$HOME/Documents/$folder/file-$i.txt"
    head -c $((2000 + RANDOM)) /dev/urandom >"$name"
    # Tags, for the rows' tag dots: one, two or three colours on some files.
    tags=()
    case $((10#$i % 4)) in
    1) tags=("Red"$'\n'"6") ;;
    2) tags=("Blue"$'\n'"4" "Green"$'\n'"2") ;;
    3) [ $((10#$i % 3)) -eq 0 ] && tags=("Orange"$'\n'"7" "Yellow"$'\n'"5" "Purple"$'\n'"3") ;;
    esac
    if [ ${#tags[@]} -gt 0 ]; then
        plist='<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array>'
        for tag in "${tags[@]}"; do plist+="<string>$tag</string>"; done
        plist+='</array></plist>'
        setfattr -n 'user.com.apple.metadata:_kMDItemUserTags' -v "$plist" "$name" || fail "tagging $name"
    fi
    files+=("$name")
done
idle=$(count_events '^operations idle$')
timeout 60 "$app" "${files[@]}" >"$shots/app-hand-over.log" 2>&1 || fail "the hand-over did not exit cleanly"
wait_event '^row file-24\.txt [0-9]+ [0-9]+ hidden$' 90 >/dev/null
wait_operations "$idle"
focus "$depot"
# Two files back out (the last rows, on screen after the hand-over): the counters have something to count.
idle=$(count_events '^operations idle$')
for name in file-24.txt file-23.txt; do
    row=$(grep -E "^row $name [0-9]+ [0-9]+ hidden$" "$events" | tail -n1)
    click_in "$depot" "$(echo "$row" | awk '{print $3}')" "$(echo "$row" | awk '{print $4}')"
    wait_event "^row ${name//./\\.} [0-9]+ [0-9]+ visible$" 60 >/dev/null
done
wait_operations "$idle"
xdotool mousemove --window "$depot" 400 300
window_shot 60-depot-drawn "$depot"
eval "$(xdotool getwindowgeometry --shell "$depot")"

# ---- the lights light up together under the pointer
xdotool mousemove --window "$depot" 35 22
window_shot 61-title-bar-hover "$depot" "$((WIDTH < 420 ? WIDTH : 420))x44+0+0"

# ---- the source list on its dark column: a group made with the add row's button is being renamed, and the
# pointer rests on the add row, which has slid below the new group, so its button shows "Add Group". Rows of the
# list (from y 44): the vault's header 28, "All Files" 24, the add row 24 (its plus sign 14 wide at x 14).
click_in "$depot" 21 108
sleep 0.5
xdotool type --delay 60 -- 'Receipts 2026'
xdotool mousemove --window "$depot" 60 132
window_shot 62-source-list "$depot" "185x$((HEIGHT - 44))+0+44"
key Return
# The pointer over the vault's header: its "Hide" button shows.
xdotool mousemove --window "$depot" 100 58
window_shot 62-source-list-header "$depot" "185x80+0+44"
xdotool mousemove --window "$depot" 400 300

# ---- item rows of "All Files" (the new group is empty; this is also the selection the next start restores),
# scrolled a little: the fade at the top edge
click_in "$depot" 60 84
sleep 1
xdotool mousemove --window "$depot" 400 200 click 5 click 5
window_shot 63-item-rows "$depot" "$((WIDTH - 185))x$((HEIGHT - 44))+185+44"

# ---- counters: "2/24" at the end of the source list's "All Files" row (the primary menu's "Show Counter").
# Up from the menu's end: Quit, Lock, About, Send Feedback, Show Tutorial (Help is left out without a web address),
# Preferences…, Change Password…, Show Indicator, Show Counter.
eval "$(xdotool getwindowgeometry --shell "$depot")"
menus=$(count_events '^shown PrimaryMenu ')
click_in "$depot" $((WIDTH - 24)) 22
wait_viewable "$(wait_count '^shown PrimaryMenu ' $((menus + 1)) 20 | awk '{print $3}')"
keys=()
for ((i = 0; i < 9; i++)); do keys+=(Up); done
key "${keys[@]}" Return
window_shot 64-counters "$depot" "185x160+0+44"

kill -TERM "$first"
wait_exit "$first" 30

# ---- scale 2: the gate, then the whole window; its events counted from its own start
: >"$events"
second=$(QT_SCALE_FACTOR=2 start_app second)
gate=$(wait_count '^shown GateWindow ' 1 60 | awk '{print $3}')
focus "$gate"
type_text "$password"
key Return
depot=$(wait_count '^shown MainWindow ' 1 60 | awk '{print $3}')
wait_viewable "$depot"
wait_event '^row ' 30 >/dev/null
xdotool mousemove --window "$depot" 800 500
window_shot 60-depot-drawn-2x "$depot"
# The source list at scale 2, the pointer over the vault's header.
xdotool mousemove --window "$depot" 200 116
eval "$(xdotool getwindowgeometry --shell "$depot")"
window_shot 62-source-list-2x "$depot" "370x$((HEIGHT - 88))+0+88"

kill -TERM "$second"
wait_exit "$second" 30
echo "drawn scenario passed"
