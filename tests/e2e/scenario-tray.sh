#!/usr/bin/env bash
# The program beside a real system tray (trayer): set up, then quit from the tray icon's menu; started again,
# the gate is closed and "Keep Running" keeps the process in the tray with its icon; "Show Nivello" brings the
# gate back and Ctrl+Q ends the process. Started a third time, with a password hint stored: the icon's panel
# takes wrong passwords (the hint after the third) and the right one, lists the hidden files, searches, flips a
# row's switch (the file comes back, then leaves its folder again); locked by the icon's menu ("Hide All and
# Lock"), its "Unhide All" is disabled and leaves the file hidden, and after the unlock in the panel it brings the
# file back; "Quit" from the icon's menu ends the process after the quit question. TRAY_PANEL_SCALE sets the scale of that third start (default 1).
# Usage (from run.sh, inside Xvfb and a session bus): scenario-tray.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib-tray.sh
source "$(dirname "$0")/lib-tray.sh"

password='Blue-Harbour-42'

# Windows of the process that are on screen (mapped and viewable).
visible_windows() {
    xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l
}

# The window manager's close request (WM_DELETE_WINDOW), which this X server has no window manager to send.
close_window() {
    python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
display = x.XOpenDisplay(None)
window = int(sys.argv[1], 0)
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XFlush(display)
PY
}

# ---- first start: the set-up creates the primary vault; the tray icon comes with the unlock
first_run_to_depot

# ---- "Quit" from the tray icon's menu ends the process
tray_menu "$first"
shot 24-tray-menu 0.3
key Up Return
wait_exit "$first" 20
grep -rqs "terminated\." "$HOME/.local/share/Zorvane/Nivello/Logs" || fail "no terminated line in the log"

# ---- second start: the gate closed by the window manager's close, "Keep Running": the icon stays
: >"$events"
second=$(start_app second)
gate=$(wait_event '^shown GateWindow ' 60 | awk '{print $3}')
wait_viewable "$gate"
close_window "$gate"
question=$(wait_event '^shown Alert ' 20 | awk '{print $3}')
focus "$question"
shot 25-keep-running-question 0.3
key Return
poll 20 "the question stayed after \"Keep Running\"" gone "$question"
poll 20 "the gate stayed after \"Keep Running\"" gone "$gate"
kill -0 "$second" 2>/dev/null || fail "\"Keep Running\" ended the process"
[ "$(visible_windows "$second")" -ge 1 ] || fail "the process runs with no window and no tray icon"
shot 26-kept-in-tray 0.3

# ---- "Show Nivello" brings the gate back; Ctrl+Q on it ends the process
tray_menu "$second"
key Down Return
gate=$(wait_count '^shown GateWindow ' 2 20 | awk '{print $3}')
shot 27-gate-from-tray 1
focus "$gate"
key ctrl+q
wait_exit "$second" 20

# ---- third start: the panel, with a hint stored in the defaults (the preferences window stores it later)
conf=$(find "$HOME/.config" -name '*.conf' -path '*ivello*' | head -n1)
[ -n "$conf" ] || fail "no defaults file"
python3 - "$conf" <<'PY'
import sys
path = sys.argv[1]
lines = open(path).read().splitlines()
if "[General]" not in lines:
    lines = ["[General]"] + ([""] if lines else []) + lines
lines.insert(lines.index("[General]") + 1, "PasswordHint=Where the boats sleep")
open(path, "w").write("\n".join(lines) + "\n")
PY
scale=${TRAY_PANEL_SCALE:-1}
: >"$events"
third=$(QT_SCALE_FACTOR=$scale start_app third)
wait_event '^shown GateWindow ' 60 >/dev/null


# The password in the open panel; once the depot window the unlock brings is on screen, Escape closes the panel.
unlock_in_panel() {
    local depots
    depots=$(count_events '^shown MainWindow ')
    xdotool type --delay 40 -- "$password"
    key Return
    wait_count '^unlocked$' "$1" 30 >/dev/null
    wait_viewable "$(wait_count '^shown MainWindow ' $((depots + 1)) 30 | awk '{print $3}')"
    # Escape is sent again while the panel is still taking back the keyboard from the depot window.
    repeat_until 20 "the panel stayed on screen" gone "$panel" xdotool key Escape
}

open_panel "$third"
refused=0
for wrong in harbour1 harbour2 harbour3; do
    xdotool type --delay 40 -- "$wrong"
    key Return
    refused=$((refused + 1))
    wait_count '^password refused$' "$refused" 20 >/dev/null
done
grep -q "unlocked" "$events" && fail "a wrong password unlocked"
shot 30-tray-panel-locked 0.5
xdotool key --delay 20 ctrl+a BackSpace
unlock_in_panel 1

# Three files handed over by another start are hidden at once.
docs=$HOME/Documents
printf 'annual figures' >"$docs/Report 2024.pdf"
printf 'sea' >"$docs/holiday.jpg"
printf 'plans' >"$docs/notes.txt"
idle=$(count_events '^operations idle$')
"$app" "$docs/Report 2024.pdf" "$docs/holiday.jpg" "$docs/notes.txt" >"$shots/app-handover.log" 2>&1
deadline=$((SECONDS + 60))
while [ -e "$docs/Report 2024.pdf" ] || [ -e "$docs/holiday.jpg" ] || [ -e "$docs/notes.txt" ]; do
    [ $SECONDS -lt $deadline ] || fail "the handed-over files were not hidden"
    sleep 0.3
done
wait_operations "$idle"

open_panel "$third"
wait_event '^panel row notes.txt ' 20 >/dev/null
shot 31-tray-panel-unlocked 0.5
xdotool type --delay 60 -- "rep"
wait_event '^panel row Report 2024.pdf ' 20 >/dev/null
shot 32-tray-panel-search 0.5

# The row's switch: the file comes back, then leaves its folder again. Each click waits for the end of the
# operation before it: a click on a busy row cancels that row's operation.
flip_report() {
    local line idle
    line=$(grep -E '^panel row Report 2024.pdf ' "$events" | tail -n1)
    idle=$(count_events '^operations idle$')
    click_in "$panel" "$(echo "$line" | awk '{print $(NF-1)}')" "$(echo "$line" | awk '{print $NF}')"
    wait_operations "$idle"
}
report_back() { [ -e "$docs/Report 2024.pdf" ]; }
report_hidden() { [ ! -e "$docs/Report 2024.pdf" ]; }
flip_report
poll 30 "the switch did not bring the file back" report_back
flip_report
poll 30 "the switch did not hide the file" report_hidden
flip_report
poll 30 "the switch did not bring the file back a second time" report_back
# The first Escape empties the search field, the second closes the panel.
xdotool key Escape Escape
poll 10 "the panel did not close" gone "$panel"

# The icon's menu, its entries found by the trace ("menu entry <name> <x> <y> enabled|disabled", after each
# "shown TrayMenu <window>").
tray_menus=0
open_tray_menu() {
    tray_menus=$((tray_menus + 1))
    tray_menu "$third"
}
menu_entry() {
    wait_count "^menu entry $1 " "$tray_menus" 20
}
click_entry() {
    local line
    line=$(menu_entry "$1")
    click_in "$tray_menu_window" "$(echo "$line" | awk '{print $4}')" "$(echo "$line" | awk '{print $5}')"
}

# Locked, nothing comes back from the icon's menu: "Unhide All" is disabled and a click on it leaves the file
# hidden (watched for a few seconds, the time an unhide of it takes).
open_tray_menu
click_entry hideAndLockAction
wait_event '^locked$' 20 >/dev/null
poll 30 "\"Hide All and Lock\" did not hide the file" report_hidden
open_tray_menu
shot 35-tray-menu-locked 0.3
click_entry unhideAllFromMenuAction
deadline=$((SECONDS + 3))
while [ $SECONDS -lt $deadline ]; do
    [ ! -e "$docs/Report 2024.pdf" ] || fail "\"Unhide All\" brought the file back while locked"
    sleep 0.2
done
[ "$(menu_entry unhideAllFromMenuAction | awk '{print $6}')" = disabled ] || fail "\"Unhide All\" is offered while locked"
[ "$(menu_entry hideAllFromMenuAction | awk '{print $6}')" = enabled ] || fail "\"Hide All\" is not offered while locked"
xdotool key Escape
poll 10 "the icon's menu did not close" gone "$tray_menu_window"

# Unlocked in the panel, the same entry brings the file back.
open_panel "$third"
unlock_in_panel 2
open_tray_menu
[ "$(menu_entry unhideAllFromMenuAction | awk '{print $6}')" = enabled ] || fail "\"Unhide All\" is not offered while unlocked"
idle=$(count_events '^operations idle$')
click_entry unhideAllFromMenuAction
poll 30 "\"Unhide All\" did not bring the file back after the unlock" report_back
wait_operations "$idle"

# The icon's menu; "Quit" with a visible file asks whether to hide it first ("Hide and Quit"), then ends.
questions=$(count_events '^shown Alert ')
tray_menu "$third"
shot 33-tray-menu 0.3
key Up Return
wait_viewable "$(wait_count '^shown Alert ' $((questions + 1)) 20 | awk '{print $3}')"
shot 34-tray-quit-question 0.3
# No window manager gives a question the focus: each is found by its size, focused and answered with Return
# ("Hide and Quit", then "Quit" while the secure erase of the hidden copy's origin runs).
answer_questions() {
    local deadline=$((SECONDS + 40)) question w
    while kill -0 "$third" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        question=""
        for w in $(xdotool search --onlyvisible --pid "$third" 2>/dev/null); do
            eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
            if [ "$WIDTH" -gt 200 ] && [ "$WIDTH" -lt $((700 * scale)) ] && [ "$HEIGHT" -gt 80 ] \
                && [ "$HEIGHT" -lt $((300 * scale)) ]; then
                question=$w
            fi
        done
        if [ -n "$question" ]; then
            focus "$question"
            key Return
        fi
        sleep 1
    done
}
answer_questions
wait_exit "$third" 30
[ ! -e "$docs/Report 2024.pdf" ] || fail "\"Hide and Quit\" left the file at its place"
echo "tray scenario passed"
