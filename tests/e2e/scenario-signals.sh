#!/usr/bin/env bash
# The ends of the process with a visible item: a termination signal (a log-out, `kill`) cannot ask, so the
# asking auto-hide mode hides the item, and the process ends with 0 and the quit's last log line, a second
# signal meanwhile cutting nothing short; Ctrl+Q while locked keeps the item where it is; "Hide and Quit" hides
# it. No end leaves background work behind to be cut off.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-signals.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

password='Blue-Harbour-42'
logs=$HOME/.local/share/Zorvane/Nivello/Logs
secret=$HOME/Documents/secret.txt

# Waits until the process $1 (a child of this shell) has ended, and fails unless it ended with 0.
expect_clean_exit() {
    local pid=$1 deadline=$((SECONDS + 60)) status=0
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
    ! kill -0 "$pid" 2>/dev/null || fail "the process $pid is still running after the quit"
    wait "$pid" || status=$?
    [ "$status" = 0 ] || fail "the process $pid ended with $status"
}

# The quit's last line, once per ended run so far; and no run told of work cut off at its end.
expect_ended_runs() {
    local lines
    lines=$(grep -rh 'Nivello v\. .* terminated\.' "$logs" | wc -l)
    [ "$lines" = "$1" ] || fail "$lines \"terminated\" lines in the logs after $1 ended runs ($2)"
    ! grep -rqs "background work was still running" "$logs" "$shots"/app-*.log ||
        fail "background work was cut off at the end of the process ($2)"
}

# Clicks the switch of secret.txt, shown in state $1, and waits until it shows $2.
flip_secret() {
    local row
    wait_event "^row secret\.txt [0-9]+ [0-9]+ $1$" 60 >/dev/null
    row=$(grep -E "^row secret\.txt [0-9]+ [0-9]+ $1$" "$events" | tail -n1)
    focus "$depot"
    click_in "$depot" "$(echo "$row" | awk '{print $3}')" "$(echo "$row" | awk '{print $4}')"
    wait_event "^row secret\\.txt [0-9]+ [0-9]+ $2$" 60 >/dev/null
}

wait_file() {
    local deadline=$((SECONDS + 60))
    while [ ! -e "$1" ] && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
    [ -e "$1" ] || fail "$1 did not come back"
}

# ---- first start: a file handed over is hidden, and its switch brings it back: one visible item
first_run_to_depot
echo "the harbour at dawn" >"$secret"
timeout 60 "$app" "$secret" >"$shots/app-hand-over.log" 2>&1 || fail "the second instance did not exit cleanly"
wait_event '^row secret\.txt [0-9]+ [0-9]+ hidden$' 60 >/dev/null
[ ! -e "$secret" ] || fail "the handed-over file is still at its origin"
flip_secret hidden visible
wait_file "$secret"

# ---- SIGTERM, and Ctrl+C's SIGINT right behind it: the item is hidden and the process ends as a quit does
kill -TERM "$first"
kill -INT "$first"
expect_clean_exit "$first"
[ ! -e "$secret" ] || fail "the visible file was not hidden at the termination signal"
expect_ended_runs 1 "termination signal"

# ---- the next start finds it hidden; brought back, then Ctrl+Q while locked: the asking mode keeps it
start_and_unlock second
flip_secret hidden visible
wait_file "$secret"
focus "$depot"
key ctrl+l
wait_event '^locked$' 30 >/dev/null
gate=$(wait_count '^shown GateWindow ' 2 30 | awk '{print $3}')
focus "$gate"
key ctrl+q
expect_clean_exit "$run"
[ -e "$secret" ] || fail "the quit while locked moved the visible file"
expect_ended_runs 2 "quit while locked"

# ---- Ctrl+Q with the item visible asks; "Hide and Quit" (the default button) hides it and ends the process
start_and_unlock third
wait_event '^row secret\.txt [0-9]+ [0-9]+ visible$' 60 >/dev/null
focus "$depot"
key ctrl+q
alert=$(wait_event '^shown Alert ' 30 | awk '{print $3}')
shot 70-quit-question 0.5
focus "$alert"
key Return
expect_clean_exit "$run"
[ ! -e "$secret" ] || fail "\"Hide and Quit\" left the file visible"
expect_ended_runs 3 "Hide and Quit"

# ---- SIGHUP while locked with the item visible: kept, as the asking mode keeps it while locked
start_and_unlock fourth
flip_secret hidden visible
wait_file "$secret"
focus "$depot"
key ctrl+l
wait_event '^locked$' 30 >/dev/null
kill -HUP "$run"
expect_clean_exit "$run"
[ -e "$secret" ] || fail "the hang-up while locked moved the visible file"
expect_ended_runs 4 "hang-up while locked"
echo "signals scenario passed"
