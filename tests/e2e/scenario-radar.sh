#!/usr/bin/env bash
# A visible file followed across a restart: handed over and brought back by its switch, renamed while the program
# does not run and again while it runs. Each time the list names it by its new name, and at the end its switch
# hides it and brings it back with the same bytes.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-radar.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

password='Blue-Harbour-42'

# Clicks the switch of the row named $1 (a pattern) and waits until the row shows the state $2.
flip_row() {
    local row seen
    row=$(grep -E "^row $1 [0-9]+ [0-9]+ (hidden|visible)$" "$events" | tail -n1)
    [ -n "$row" ] || fail "no row named $1"
    seen=$(count_events "^row $1 [0-9]+ [0-9]+ $2$")
    focus "$depot"
    click_in "$depot" "$(echo "$row" | awk '{print $3}')" "$(echo "$row" | awk '{print $4}')"
    # Unhiding an item loaded from the vault may first ask for access to its folder (a window other than the depot
    # takes the keyboard): "Grant Access", then the grant panel's proposed place.
    local deadline=$((SECONDS + 15)) focused
    while [ "$(count_events "^row $1 [0-9]+ [0-9]+ $2$")" -le "$seen" ] && [ $SECONDS -lt $deadline ]; do
        focused=$(xdotool getwindowfocus 2>/dev/null || true)
        if [ -n "$focused" ] && [ "$focused" != "$((depot))" ]; then
            sleep 1
            key Return
            sleep 3
            key Return
            break
        fi
        sleep 0.5
    done
    wait_count "^row $1 [0-9]+ [0-9]+ $2$" $((seen + 1)) 60 >/dev/null
}

# Waits until the file $1 exists (or, with "gone", until it does not).
wait_file() {
    local deadline=$((SECONDS + 60))
    if [ "${2:-}" = gone ]; then
        while [ -e "$1" ] && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
        [ ! -e "$1" ] || fail "$1 is still there"
    else
        while [ ! -e "$1" ] && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
        [ -e "$1" ] || fail "$1 did not come"
    fi
}

# ---- first start: the set-up unlocks into the depot window; a handed-over file is hidden, its switch brings it
# back: one visible item
first_run_to_depot
letter=$HOME/Documents/letter.txt
expected=$HOME/expected.bin
head -c 300000 /dev/urandom >"$expected"
cp "$expected" "$letter"
timeout 60 "$app" "$letter" >"$shots/app-hand-over.log" 2>&1 || fail "the second instance did not exit cleanly"
wait_event '^row letter\.txt [0-9]+ [0-9]+ hidden$' 60 >/dev/null
wait_file "$letter" gone
flip_row 'letter\.txt' visible
wait_file "$letter"
cmp -s "$expected" "$letter" || fail "the unhidden file differs from the one handed over"
sleep 2
kill -TERM "$first"
wait_exit "$first" 30

# ---- renamed while the program does not run: the next unlock lists it under its new name
mv "$letter" "$HOME/Documents/letter-moved.txt"
: >"$events"
second=$(start_app second)
gate=$(wait_event '^shown GateWindow ' 60 | awk '{print $3}')
focus "$gate"
type_text "$password"
key Return
wait_event '^unlocked$' 60 >/dev/null
depot=$(wait_event '^shown MainWindow ' 60 | awk '{print $3}')
wait_event '^row letter-moved\.txt [0-9]+ [0-9]+ visible$' 60 >/dev/null
shot 70-renamed-while-not-running 1.5

# ---- renamed while it runs: followed at once
mv "$HOME/Documents/letter-moved.txt" "$HOME/Documents/letter-final.txt"
wait_event '^row letter-final\.txt [0-9]+ [0-9]+ visible$' 60 >/dev/null
shot 71-renamed-while-running 1.5

# ---- its switch hides it from its new place and brings it back there, byte for byte
final=$HOME/Documents/letter-final.txt
flip_row 'letter-final\.txt' hidden
wait_file "$final" gone
flip_row 'letter-final\.txt' visible
wait_file "$final"
cmp -s "$expected" "$final" || fail "the file brought back differs from the one handed over"
grep -rqs "could not be located" "$HOME/.local/share/Zorvane/Nivello/Logs" && fail "an item could not be located"
kill -0 "$second" 2>/dev/null || fail "the program ended"
kill -TERM "$second"
wait_exit "$second" 30
echo "radar scenario passed"
