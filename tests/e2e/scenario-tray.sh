#!/usr/bin/env bash
# The program beside a real system tray (trayer): set up, then quit from the tray icon's menu; started again,
# the gate is closed and "Keep Running" keeps the process in the tray with its icon; "Show Nivello" brings the
# gate back and Ctrl+Q ends the process.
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
    # The icon's context menu, from a right click on the icon.
    eval "$(xdotool getwindowgeometry --shell "$tray")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
    sleep 1
}

# ---- first start: the set-up creates the primary vault; the tray icon comes with the unlock
first=$(start_app first)
tutorial=$(wait_event '^shown TutorialWindow ' 90 | awk '{print $3}')
sleep 3
focus "$tutorial"
click_in "$tutorial" 297 200
for _ in 1 2 3 4 5; do
    key Right
    sleep 0.8
done
sleep 1.5
click_in "$tutorial" 297 226
xdotool type --delay 60 -- "$password"
key Tab
xdotool type --delay 60 -- "$password"
# Return in the form presses "Create Vault"; then "Don't Back Up" and the proposed place.
key Return
sleep 3
key Tab space
sleep 3
key Return
wait_event '^unlocked$' 60 >/dev/null
wait_event '^shown MainWindow ' 60 >/dev/null
sleep 1.5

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
echo "tray scenario passed"
