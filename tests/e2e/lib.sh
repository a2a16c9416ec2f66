# shellcheck shell=bash disable=SC2154
# Helpers shared by the end-to-end scenarios; sourced after the scenario has set `app` (the executable) and
# `shots` (the screenshot folder). Sets up the automation events file and ends every started process on exit.

events=$HOME/automation.log
: >"$events"
export NIVELLO_AUTOMATION_LOG=$events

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

# Starts the program in the background with its output in app-<name>.log; prints its process id.
start_app() {
    local name=$1
    shift
    "$app" "$@" >"$shots/app-$name.log" 2>&1 &
    pids+=($!)
    echo $!
}

count_events() {
    grep -c -E "$1" "$events" || true
}

# Waits until the events file holds a line matching the extended pattern; prints that line.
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

# Waits until at least `count` lines match the pattern; prints the last of them.
wait_count() {
    local pattern=$1 count=$2 seconds=${3:-60}
    local deadline=$((SECONDS + seconds))
    while [ $SECONDS -lt $deadline ]; do
        if [ "$(count_events "$pattern")" -ge "$count" ]; then
            grep -E "$pattern" "$events" | tail -n1
            return 0
        fi
        sleep 0.2
    done
    fail "fewer than $count events matching '$pattern' within ${seconds}s"
}

# Whether the last word on the hide operations is that none runs.
operations_idle() {
    [ "$(grep -E '^operations (busy|idle)$' "$events" | tail -n1)" = "operations idle" ]
}

# Waits until an operation that ended after `$1` lines "operations idle" leaves none running (the trace follows the
# hide operations while unlocked, through the tray icon's item list: with the icon on, as by default).
wait_operations() {
    wait_count '^operations idle$' $(($1 + 1)) 60 >/dev/null
    poll 60 "the hide operations did not end" operations_idle
}

# Polls `$@` for at most `seconds`; succeeds as soon as it does, fails quietly after that.
within() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# Whether the X window `$1` has the keyboard.
has_keyboard() {
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(($1))" ]
}

# Waits until the process has ended; fails if it still runs after the given seconds.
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

# Polls `$@` until it succeeds, for at most `seconds`; fails with `what` after that.
poll() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "$what within ${seconds}s"
        sleep 0.2
    done
}

# Whether the window is mapped and viewable (false also once it is gone).
viewable() {
    xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}
gone() { ! viewable "$1"; }

# Waits until the window is mapped and viewable: on a loaded machine a window reported as shown may not be
# mapped yet, and a request to a window that is not there fails with BadWindow.
wait_viewable() {
    poll "${2:-30}" "the window $1 was not viewable" viewable "$1"
}

# A new start at the gate (its events cleared first, its output in app-<name>.log), unlocked into the depot window;
# sets `run` (the process id) and `depot` (the depot window, viewable). Environment for the start goes before the
# call, as for start_app.
start_and_unlock() {
    : >"$events"
    start_app "$1" >/dev/null
    run=$!
    local gate
    gate=$(wait_event '^shown GateWindow ' 60 | awk '{print $3}')
    focus "$gate"
    type_text "$password"
    key Return
    wait_event '^unlocked$' 60 >/dev/null
    depot=$(wait_event '^shown MainWindow ' 60 | awk '{print $3}')
    wait_viewable "$depot"
}

# Raises the window and gives it the keyboard, once it is viewable; tries again while the window manager or the
# program is slow to take it.
focus() {
    local window=$1 attempt
    for attempt in 1 2 3 4 5; do
        wait_viewable "$window"
        if timeout 10 xdotool windowraise "$window" windowfocus --sync "$window" 2>/dev/null; then
            sleep 0.3
            return 0
        fi
        sleep 0.5
    done
    fail "the window $window did not take the keyboard"
}

# Repeats a command every few seconds until `check subject` succeeds (a key press sent before the receiving view
# is ready is lost; a second one is harmless once it has arrived); fails with `what` after `seconds`.
# Usage: repeat_until <seconds> <what> <check> <subject> <command...>
repeat_until() {
    local seconds=$1 what=$2 check=$3 subject=$4
    shift 4
    local deadline=$((SECONDS + seconds))
    while [ $SECONDS -lt $deadline ]; do
        "$@"
        local until=$((SECONDS + 3))
        while [ $SECONDS -lt $until ]; do
            "$check" "$subject" && return 0
            sleep 0.2
        done
    done
    fail "$what within ${seconds}s"
}

has_event() { grep -q -E "$1" "$events"; }

# Repeats a command every few seconds until the events file holds a line matching the pattern.
until_event() {
    local pattern=$1 seconds=$2
    shift 2
    repeat_until "$seconds" "no event matching '$pattern'" has_event "$pattern" "$@"
}

type_text() {
    xdotool type --delay 80 -- "$1"
    sleep 1
}

key() {
    xdotool key --delay 60 "$@"
}

# A click at a point of a window, in the window's own pixels; the button is 1 unless given.
click_in() {
    wait_viewable "$1"
    xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"
    sleep 0.3
}

# Gives the keyboard to the root window: a press then reaches the program only through its grabs.
focus_root() {
    python3 - <<'PY'
import ctypes
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
x.XSetInputFocus(display, x.XDefaultRootWindow(display), 1, 0)  # RevertToPointerRoot, CurrentTime
x.XSync(display, 0)
PY
    sleep 0.3
}

# The tutorial's pages, once loaded, to the set-up step: a click gives the pages the keyboard, then the Right
# key moves on a page at a time, each page's arrival awaited.
tutorial_to_setup() {
    local tutorial=$1 page
    wait_event '^tutorial loaded$' 90 >/dev/null
    focus "$tutorial"
    click_in "$tutorial" 297 200
    for page in 1 2 3 4 5; do
        until_event "^tutorial page $page\$" 30 key Right
    done
    wait_event '^setup shown$' 30 >/dev/null
}

# The first start: the tutorial's pages to the set-up, the master password "$password" twice, "Create Vault"
# (Return), "Don't Back Up" and the proposed place; then the unlock into the depot window. Sets `first` (the
# process id) and `depot` (the depot window's id).
first_run_to_depot() {
    start_app first >/dev/null
    first=$!
    local tutorial
    tutorial=$(wait_event '^shown TutorialWindow ' 90 | awk '{print $3}')
    tutorial_to_setup "$tutorial"
    click_in "$tutorial" 297 226
    xdotool type --delay 60 -- "$password"
    key Tab
    xdotool type --delay 60 -- "$password"
    key Return
    wait_event '^shown Alert ' 60 >/dev/null
    key Tab space
    wait_event '^shown VaultSaveDialog ' 60 >/dev/null
    sleep 0.5
    key Return
    wait_event '^unlocked$' 60 >/dev/null
    depot=$(wait_event '^shown MainWindow ' 60 | awk '{print $3}')
    wait_viewable "$depot"
}
