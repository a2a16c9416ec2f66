#!/usr/bin/env bash
# A visible file followed across a restart: handed over and brought back by its switch, renamed while the program
# does not run and again while it runs. Each time the list names it by its new name, and at the end its switch
# hides it and brings it back with the same bytes. Beside it a file whose name is not UTF-8 (Latin-1), renamed while
# the program runs: followed the same way, and hidden and brought back byte for byte under its new name.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-radar.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

password='Blue-Harbour-42'

# Clicks the switch of the row named $1 (a pattern) and waits until the row shows the state $2.
flip_row() {
    local row seen panels panel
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
            panels=$(count_events '^shown GrantPanel ')
            key Return
            panel=$(wait_count '^shown GrantPanel ' $((panels + 1)) 30 | awk '{print $3}')
            focus "$panel"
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
# Its row shows each byte that is not UTF-8 as one stand-in character.
latin=$HOME/Documents/$'caf\xe9-latin1.dat'
latin_row='caf[^ ]{1,3}-latin1\.dat'
latin_expected=$HOME/latin-expected.bin
head -c 200000 /dev/urandom >"$latin_expected"
cp "$latin_expected" "$latin"
timeout 60 "$app" "$letter" "$latin" >"$shots/app-hand-over.log" 2>&1 || fail "the second instance did not exit cleanly"
wait_event '^row letter\.txt [0-9]+ [0-9]+ hidden$' 60 >/dev/null
wait_event "^row $latin_row [0-9]+ [0-9]+ hidden$" 60 >/dev/null
wait_file "$letter" gone
wait_file "$latin" gone
flip_row 'letter\.txt' visible
wait_file "$letter"
cmp -s "$expected" "$letter" || fail "the unhidden file differs from the one handed over"
idle=$(count_events '^operations idle$')
flip_row "$latin_row" visible
wait_file "$latin"
cmp -s "$latin_expected" "$latin" || fail "the unhidden Latin-1 file differs from the one handed over"
wait_operations "$idle"
# Locked first: a termination signal then keeps the visible file where it is, as the asking auto-hide mode does
# while locked (unlocked, a quit that cannot ask hides it).
focus "$depot"
key ctrl+l
wait_event '^locked$' 30 >/dev/null
kill -TERM "$first"
wait_exit "$first" 30

# ---- renamed while the program does not run: the next unlock lists it under its new name
mv "$letter" "$HOME/Documents/letter-moved.txt"
start_and_unlock second
second=$run
wait_event '^row letter-moved\.txt [0-9]+ [0-9]+ visible$' 60 >/dev/null
shot 70-renamed-while-not-running 1.5

# ---- renamed while it runs: followed at once, the Latin-1 name as well
mv "$HOME/Documents/letter-moved.txt" "$HOME/Documents/letter-final.txt"
wait_event '^row letter-final\.txt [0-9]+ [0-9]+ visible$' 60 >/dev/null
latin_final=$HOME/Documents/$'caf\xe9-latin1-\xe0-final.dat'
latin_final_row='caf[^ ]{1,3}-latin1-[^ ]{1,3}-final\.dat'
mv "$latin" "$latin_final"
wait_event "^row $latin_final_row [0-9]+ [0-9]+ visible$" 60 >/dev/null
shot 71-renamed-while-running 1.5

# ---- its switch hides it from its new place and brings it back there, byte for byte
final=$HOME/Documents/letter-final.txt
flip_row 'letter-final\.txt' hidden
wait_file "$final" gone
flip_row 'letter-final\.txt' visible
wait_file "$final"
cmp -s "$expected" "$final" || fail "the file brought back differs from the one handed over"
flip_row "$latin_final_row" hidden
wait_file "$latin_final" gone
flip_row "$latin_final_row" visible
wait_file "$latin_final"
cmp -s "$latin_expected" "$latin_final" || fail "the Latin-1 file brought back differs from the one handed over"
[ ! -e "$latin" ] || fail "the Latin-1 file came back under its old name"
logs=$HOME/.local/share/Zorvane/Nivello/Logs
grep -rqs "could not be located" "$logs" && fail "an item could not be located"
grep -rqs -e "Error calculating bookmark" -e "cant monitor item" "$logs" && fail "an item was not followed"
kill -0 "$second" 2>/dev/null || fail "the program ended"
kill -TERM "$second"
wait_exit "$second" 30
echo "radar scenario passed"
