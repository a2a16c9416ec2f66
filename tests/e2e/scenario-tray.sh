#!/usr/bin/env bash
# The program beside a real system tray (trayer): set up, then quit from the tray icon's menu; started again,
# the gate is closed and "Keep Running" keeps the process in the tray with its icon; "Show Nivello" brings the
# gate back and Ctrl+Q ends the process. Started a third time, with a password hint stored: the icon's panel
# takes wrong passwords (the hint after the third) and the right one, lists the hidden files, searches, flips a
# row's switch (the file comes back, then leaves its folder again), and "Quit" from the icon's menu ends the
# process after the quit question. TRAY_PANEL_SCALE sets the scale of that third start (default 1).
# Usage (from run.sh, inside Xvfb and a session bus): scenario-tray.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
command -v trayer >/dev/null || { echo "missing trayer (scripts/packages.sh installs it)" >&2; exit 1; }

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

# The tray: one icon, ours, so a click in the tray's window hits it.
trayer --edge top --align right --widthtype request --height 32 --transparent false --tint 0x404040 >"$shots/trayer.log" 2>&1 &
pids+=($!)
# trayer's panel window (class "trayer", instance "panel") holds the icons.
tray=$(xdotool search --sync --onlyvisible --classname panel | head -n1)
[ -n "$tray" ] || fail "trayer shows no window"

tray_menu() {
    # The icon's context menu, from a right click on the icon (the tray raised: no window manager keeps it on top).
    xdotool windowraise "$tray"
    eval "$(xdotool getwindowgeometry --shell "$tray")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
    sleep 1
}

# ---- first start: the set-up creates the primary vault; the tray icon comes with the unlock
first_run_to_depot

# ---- "Quit" from the tray icon's menu ends the process
tray_menu
shot 24-tray-menu 0.3
key Up Return
wait_exit "$first" 20
grep -rqs "terminated\." "$HOME/.local/share/Zorvane/Nivello/Logs" || fail "no terminated line in the log"

# ---- second start: the gate closed by the window manager's close, "Keep Running": the icon stays
: >"$events"
second=$(start_app second)
gate=$(wait_event '^shown GateWindow ' 60 | awk '{print $3}')
sleep 1.5
close_window "$gate"
sleep 2
shot 25-keep-running-question 0.3
key Return
sleep 3
kill -0 "$second" 2>/dev/null || fail "\"Keep Running\" ended the process"
[ "$(visible_windows "$second")" -ge 1 ] || fail "the process runs with no window and no tray icon"
shot 26-kept-in-tray 0.3

# ---- "Show Nivello" brings the gate back; Ctrl+Q on it ends the process
tray_menu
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
sleep 1.5

# A left click on the icon opens the panel under it.
tray_click() {
    xdotool windowraise "$tray"
    eval "$(xdotool getwindowgeometry --shell "$tray")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
    sleep 0.8
}
panel_shown() {
    wait_count '^shown MenuAppWindow ' "$1" 20 | awk '{print $3}'
}
tray_click
panel=$(panel_shown 1)
for wrong in harbour1 harbour2 harbour3; do
    xdotool type --delay 40 -- "$wrong"
    key Return
    sleep 0.8
done
grep -q "unlocked" "$events" && fail "a wrong password unlocked"
shot 30-tray-panel-locked 0.5
xdotool key --delay 20 ctrl+a BackSpace
xdotool type --delay 40 -- "$password"
key Return
wait_event '^unlocked$' 30 >/dev/null
sleep 1
xdotool key Escape
sleep 0.5

# Three files handed over by another start are hidden at once.
docs=$HOME/Documents
printf 'annual figures' >"$docs/Report 2024.pdf"
printf 'sea' >"$docs/holiday.jpg"
printf 'plans' >"$docs/notes.txt"
"$app" "$docs/Report 2024.pdf" "$docs/holiday.jpg" "$docs/notes.txt" >"$shots/app-handover.log" 2>&1
deadline=$((SECONDS + 60))
while [ -e "$docs/Report 2024.pdf" ] || [ -e "$docs/holiday.jpg" ] || [ -e "$docs/notes.txt" ]; do
    [ $SECONDS -lt $deadline ] || fail "the handed-over files were not hidden"
    sleep 0.3
done
sleep 1

tray_click
panel=$(panel_shown 2)
wait_event '^panel row notes.txt ' 20 >/dev/null
shot 31-tray-panel-unlocked 0.5
xdotool type --delay 60 -- "rep"
wait_event '^panel row Report 2024.pdf ' 20 >/dev/null
shot 32-tray-panel-search 0.5

# The row's switch: the file comes back, then leaves its folder again.
flip_report() {
    local line
    line=$(grep -E '^panel row Report 2024.pdf ' "$events" | tail -n1)
    click_in "$panel" "$(echo "$line" | awk '{print $(NF-1)}')" "$(echo "$line" | awk '{print $NF}')"
}
flip_report
deadline=$((SECONDS + 30))
until [ -e "$docs/Report 2024.pdf" ]; do
    [ $SECONDS -lt $deadline ] || fail "the switch did not bring the file back"
    sleep 0.3
done
sleep 1
flip_report
deadline=$((SECONDS + 30))
while [ -e "$docs/Report 2024.pdf" ]; do
    [ $SECONDS -lt $deadline ] || fail "the switch did not hide the file"
    sleep 0.3
done
sleep 1
flip_report
until [ -e "$docs/Report 2024.pdf" ]; do
    [ $SECONDS -lt $deadline ] || fail "the switch did not bring the file back a second time"
    sleep 0.3
done
sleep 1
xdotool key Escape
sleep 0.3
xdotool key Escape
sleep 0.5

# The icon's menu; "Quit" with a visible file asks whether to hide it first ("Hide and Quit"), then ends.
tray_menu
shot 33-tray-menu 0.3
key Up Return
sleep 2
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
