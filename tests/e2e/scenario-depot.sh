#!/usr/bin/env bash
# The depot window's lists: the sort menu, a search that keeps only the matching rows, the activity strip while
# a large file is hidden, and the preview panel over the depot window.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-depot.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

password='Blue-Harbour-42'

# ---- first start: the set-up creates the primary vault and unlocks into the depot window
first_run_to_depot

# Waits until the process `$1` shows a window that the list `$2` does not hold (a menu); prints its id.
wait_popup() {
    local pid=$1 before=$2 deadline=$((SECONDS + 20)) w
    while [ $SECONDS -lt $deadline ]; do
        for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
            grep -qx "$w" <<<"$before" || { echo "$w"; return 0; }
        done
        sleep 0.2
    done
    fail "no new window of $pid within 20s"
}

# ---- a few files handed over are hidden and listed
mkdir -p "$HOME/Documents/Trip" "$HOME/Documents/Taxes"
for name in Trip/beach.jpg Trip/Café-menu.pdf Taxes/return-2025.pdf Taxes/receipts.zip notes.txt; do
    head -c $((20000 + RANDOM)) /dev/urandom >"$HOME/Documents/$name"
done
idle=$(count_events '^operations idle$')
timeout 60 "$app" "$HOME/Documents/Trip/beach.jpg" "$HOME/Documents/Trip/Café-menu.pdf" \
    "$HOME/Documents/Taxes/return-2025.pdf" "$HOME/Documents/Taxes/receipts.zip" "$HOME/Documents/notes.txt" \
    >"$shots/app-hand-over.log" 2>&1 || fail "the second instance did not exit cleanly"
wait_event '^row notes\.txt [0-9]+ [0-9]+ hidden$' 60 >/dev/null
wait_event '^row receipts\.zip [0-9]+ [0-9]+ hidden$' 60 >/dev/null
wait_operations "$idle"
focus "$depot"

# ---- the sort button in the title bar (x 190, 13 down) opens its menu
eval "$(xdotool getwindowgeometry --shell "$depot")"
windows=$(xdotool search --onlyvisible --pid "$first" 2>/dev/null)
click_in "$depot" 210 22
menu=$(wait_popup "$first" "$windows")
shot 40-sort-menu 0.3
# "Name", the second item: the list is sorted by name.
key Down Down Return
poll 10 "the sort menu did not close" gone "$menu"

# ---- a search keeps only the matching rows
click_in "$depot" $((WIDTH - 136)) 22
type_text 'taxes'
shot 41-search 0.8
key ctrl+a BackSpace

# ---- the activity strip during a large hide: three files of 300 MB, one run of a few seconds
big=$HOME/Documents/big-archive.bin
head -c 300000000 /dev/urandom >"$big"
cp "$big" "$HOME/Documents/big-copy-1.bin"
cp "$big" "$HOME/Documents/big-copy-2.bin"
idle=$(count_events '^operations idle$')
busy=$(count_events '^operations busy$')
timeout 60 "$app" "$big" "$HOME/Documents/big-copy-1.bin" "$HOME/Documents/big-copy-2.bin" \
    >"$shots/app-big.log" 2>&1 || fail "the hand-over of the large files failed"
# The strip opens 0.7 s after the hide starts.
wait_count '^operations busy$' $((busy + 1)) 60 >/dev/null
shot 42-activity-strip 1.5
wait_event '^row big-archive\.bin [0-9]+ [0-9]+ hidden$' 180 >/dev/null
wait_event '^row big-copy-2\.bin [0-9]+ [0-9]+ hidden$' 180 >/dev/null
wait_operations "$idle"

# ---- the preview over the depot window, from a row's context menu
row=$(grep -E '^row beach\.jpg [0-9]+ [0-9]+ ' "$events" | tail -n1)
y=$(echo "$row" | awk '{print $4}')
focus "$depot"
windows=$(xdotool search --onlyvisible --pid "$first" 2>/dev/null)
click_in "$depot" 260 "$y" 3
wait_popup "$first" "$windows" >/dev/null
# "Unhide Item", then "Preview" ("Show in Folder" is disabled for a hidden item).
key Down Down Return
deadline=$((SECONDS + 20))
until xdotool search --onlyvisible --name '^Preview$' >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || fail "no preview panel on screen"
    sleep 0.3
done
shot 43-preview 1

kill -TERM "$first"
wait_exit "$first" 30
echo "depot scenario passed"
