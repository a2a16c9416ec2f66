#!/usr/bin/env bash
# The program beside a real system tray (trayer): set up, then quit from the tray icon's menu; started again,
# the gate is closed and "Keep Running" keeps the process in the tray with its icon; "Show Nivello" brings the
# gate back and Ctrl+Q ends the process.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-tray.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
events=$HOME/automation.log
: >"$events"
export NIVELLO_AUTOMATION_LOG=$events
command -v trayer >/dev/null || { echo "missing trayer (scripts/packages.sh installs it)" >&2; exit 1; }

password='Blue-Harbour-42'
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done' EXIT

fail() {
    echo "FAILED: $*" >&2
    echo "--- events" >&2
    cat "$events" >&2
    for f in "$shots"/app-*.log; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
    done
    import -window root "$shots/failure.png" 2>/dev/null || true
    cp -r "$HOME/.local/share/Zorvane/Nivello/Logs" "$shots/logs" 2>/dev/null || true
    exit 1
}

start_app() {
    "$app" >"$shots/app-$1.log" 2>&1 &
    pids+=($!)
    echo $!
}

wait_event() {
    local pattern=$1 seconds=${2:-60}
    local deadline=$((SECONDS + seconds))
    local line
    while [ $SECONDS -lt $deadline ]; do
        line=$(grep -E -m1 "$pattern" "$events" || true)
        if [ -n "$line" ]; then
            echo "$line"
            return 0
        fi
        sleep 0.2
    done
    fail "no event matching '$pattern' within ${seconds}s"
}

wait_exit() {
    local pid=$1 seconds=${2:-20}
    local deadline=$((SECONDS + seconds))
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
    ! kill -0 "$pid" 2>/dev/null || fail "the process $pid is still running ${seconds}s after the quit"
    wait "$pid" 2>/dev/null || true
}

shot() {
    sleep "${2:-0.8}"
    import -window root "$shots/$1.png" || fail "screenshot $1"
    echo "screenshot: $shots/$1.png"
}

focus() {
    xdotool windowraise "$1" windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
    sleep 0.3
}

key() {
    xdotool key --delay 60 "$@"
}

click_in() {
    xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"
    sleep 0.3
}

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
gate=$(grep -E '^shown GateWindow ' "$events" | tail -n1 | awk '{print $3}')
deadline=$((SECONDS + 20))
while [ "$(grep -c -E '^shown GateWindow ' "$events")" -lt 2 ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
[ "$(grep -c -E '^shown GateWindow ' "$events")" -ge 2 ] || fail "\"Show Nivello\" brought no gate"
gate=$(grep -E '^shown GateWindow ' "$events" | tail -n1 | awk '{print $3}')
shot 27-gate-from-tray 1
focus "$gate"
key ctrl+q
wait_exit "$second" 20
echo "tray scenario passed"
