#!/usr/bin/env bash
# Files dragged from another program onto the program's windows, through the real X drag-and-drop protocol: a small
# drag source of the test ($E2E_DRAG_SOURCE), pressed and moved by xdotool, drags a file onto the gate while locked
# (the file waits, and is hidden after the unlock) and one onto the tray icon's panel while unlocked (hidden at
# once); the panel stays open while the press in the other program starts the drag, and a plain click elsewhere
# still closes it. Then files onto the depot's item list, at 1x and after a start at twice the scale: the drop
# highlight in the screenshots.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-drops.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
command -v trayer >/dev/null || { echo "missing trayer (scripts/packages.sh installs it)" >&2; exit 1; }
[ -x "${E2E_DRAG_SOURCE:-}" ] || fail "no drag source program (E2E_DRAG_SOURCE)"

password='Blue-Harbour-42'
docs=$HOME/Documents

# Waits until the file named by the path has left its folder (hidden).
wait_gone() {
    local path=$1 seconds=${2:-60}
    local deadline=$((SECONDS + seconds))
    while [ -e "$path" ]; do
        [ $SECONDS -lt $deadline ] || fail "$path was not hidden within ${seconds}s"
        sleep 0.3
    done
}

# Waits until the drag source's output holds a line matching the pattern.
wait_source() {
    local log=$1 pattern=$2 seconds=${3:-30}
    local deadline=$((SECONDS + seconds))
    until grep -q -E "$pattern" "$log" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || fail "the drag source did not say '$pattern' within ${seconds}s"
        sleep 0.2
    done
}

# Starts the drag source at (40, 560) with the given files; sets `source_log` and `source_window`.
start_source() {
    source_log=$shots/drag-source-$1.log
    shift
    "$E2E_DRAG_SOURCE" 40 560 "$@" >"$source_log" 2>&1 &
    pids+=($!)
    wait_source "$source_log" '^ready$'
    source_window=$(xdotool search --sync --onlyvisible --name '^Nivello drag source$' | head -n1)
    [ -n "$source_window" ] || fail "the drag source shows no window"
    wait_viewable "$source_window"
}

# Presses in the drag source and moves the held pointer in steps to the point `to_x`,`to_y` of the screen; the button
# stays down.
drag_to() {
    local to_x=$1 to_y=$2 step X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$source_window")"
    local from_x=$((X + WIDTH / 2)) from_y=$((Y + HEIGHT / 2))
    xdotool mousemove "$from_x" "$from_y"
    : >"$source_log"
    xdotool mousedown 1
    wait_source "$source_log" '^drag started$'
    for step in 1 2 3 4 5 6 7 8 9 10; do
        xdotool mousemove $((from_x + (to_x - from_x) * step / 10)) $((from_y + (to_y - from_y) * step / 10))
        sleep 0.1
    done
}

# Drags to the centre of `window` until the program says that the drag is over it (event `over`); the button stays
# down.
drag_onto() {
    local window=$1 over=$2 X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$window")"
    drag_to $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
    # Each move is a new position for the target; a small one repeats until the target has answered.
    until_event "$over" 30 xdotool mousemove_relative -- 2 1 mousemove_relative -- -2 -1
}

# The tray: one icon, ours.
trayer --edge top --align right --widthtype request --height 32 --transparent false --tint 0x404040 >"$shots/trayer.log" 2>&1 &
pids+=($!)
tray=$(xdotool search --sync --onlyvisible --classname panel | head -n1)
[ -n "$tray" ] || fail "trayer shows no window"

# ---- the set-up, then a lock: the gate
first_run_to_depot
focus "$depot"
key ctrl+l
wait_event '^locked$' 30 >/dev/null
gate=$(wait_event '^shown GateWindow ' 30 | awk '{print $3}')
wait_viewable "$gate"

# ---- a file dragged onto the locked gate waits there, and is hidden after the unlock
printf 'minutes of the meeting' >"$docs/minutes.txt"
start_source gate "$docs/minutes.txt"
drag_onto "$gate" '^drag over GateWindow on$'
shot 67-drop-on-gate 0.3
xdotool mouseup 1
wait_event '^dropped on GateWindow 1$' 30 >/dev/null
wait_source "$source_log" '^drag ended copy$'
[ -e "$docs/minutes.txt" ] || fail "a file dropped on the locked gate was hidden before the unlock"
focus "$gate"
type_text "$password"
key Return
wait_event '^unlocked$' 60 >/dev/null
wait_gone "$docs/minutes.txt"
wait_count '^shown MainWindow ' 2 60 >/dev/null
sleep 1

# ---- the tray icon's panel, unlocked: the press in the other program leaves it open, the drop hides the file
printf 'a receipt' >"$docs/receipt.txt"
start_source panel "$docs/receipt.txt"
open_panel() {
    xdotool windowraise "$tray"
    local X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$tray")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
    panel=$(wait_count '^shown MenuAppWindow ' "$1" 20 | awk '{print $3}')
    wait_viewable "$panel"
}
open_panel 1
drag_onto "$panel" '^drag over MenuAppWindow on$'
shot 67-drop-on-panel 0.3
xdotool mouseup 1
wait_event '^dropped on MenuAppWindow 1$' 30 >/dev/null
wait_source "$source_log" '^drag ended copy$'
wait_gone "$docs/receipt.txt"

# ---- a plain click in an empty part of the screen still closes the open panel
open_panel 2
xdotool mousemove 700 760 click 1
deadline=$((SECONDS + 20))
while xwininfo -id "$panel" 2>/dev/null | grep -q 'Map State: IsViewable'; do
    [ $SECONDS -lt $deadline ] || fail "a click elsewhere left the panel open"
    sleep 0.2
done

# ---- the depot's drop highlight frames its item list (below the bar of the sort button and the search field, down
# to the list's own bottom edge): files dragged onto the list at 1x, then after a start at twice the scale; the
# screenshots show the frame
# The highlight's colour somewhere in the window's picture.
highlight_lit() {
    local X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$1")"
    import -window root "$HOME/highlight.png" 2>/dev/null &&
        convert "$HOME/highlight.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -depth 8 "$HOME/highlight.txt" &&
        grep -qi '#D6BF78' "$HOME/highlight.txt"
}
drop_on_depot_list() {
    local name=$1 X Y WIDTH HEIGHT
    printf 'a letter' >"$docs/letter-$name.txt"
    start_source "depot-$name" "$docs/letter-$name.txt"
    eval "$(xdotool getwindowgeometry --shell "$depot")"
    # Right of the left column, in the middle of the list's height.
    drag_to $((X + WIDTH * 2 / 3)) $((Y + HEIGHT / 2))
    local deadline=$((SECONDS + 30))
    until highlight_lit "$depot"; do
        [ $SECONDS -lt $deadline ] || fail "the depot shows no drop highlight ($name)"
        xdotool mousemove_relative -- 2 1 mousemove_relative -- -2 -1
        sleep 0.3
    done
    shot "68-depot-drop-highlight-$name" 0.3
    xdotool mouseup 1
    wait_source "$source_log" '^drag ended copy$'
    wait_gone "$docs/letter-$name.txt"
}
depot=$(wait_count '^shown MainWindow ' 2 10 | awk '{print $3}')
focus "$depot"
drop_on_depot_list 1x
kill -TERM "$first"
wait_exit "$first" 60
QT_SCALE_FACTOR=2 start_and_unlock second
second=$run
focus "$depot"
drop_on_depot_list 2x
kill -TERM "$second"
wait_exit "$second" 60
echo "drops scenario passed"
