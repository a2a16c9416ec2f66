#!/usr/bin/env bash
# One user's first day with Nivello, driven through the keyboard and the mouse of a private X server; it ends
# with a file hidden before a restart brought back after it.
# Usage (from run.sh, inside Xvfb and a session bus): scenario.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

password='Blue-Harbour-42'
hint='the harbour'

# ---- first start: the tutorial, then the set-up page creates the primary vault and unlocks
first=$(start_app first)
tutorial=$(wait_event '^shown TutorialWindow ' 90 | awk '{print $3}')
shot 01-tutorial 4
focus "$tutorial"

# The pages take the arrow keys once they have the keyboard: on to the set-up step, which slides in.
click_in "$tutorial" 297 200
for _ in 1 2 3 4 5; do
    key Right
    sleep 0.8
done
shot 02-set-up-page 2
# The set-up view's fields and button, in the window's pixels (the view lies 60 px below the window's top).
click_in "$tutorial" 297 226
type_text "$password"
key Tab
type_text "$password"
key Tab
type_text "$hint"
shot 03-set-up-filled 2
click_in "$tutorial" 297 344
# The keychain question: its second button, "Don't Back Up".
sleep 3
shot 04-keychain-question 0.5
key Tab space
# The save dialog proposes "MyVault" in Documents.
sleep 3
shot 05-save-dialog 0.5
key Return

# The set-up unlocks once the vault exists.
wait_event '^unlocked$' 60 >/dev/null
[ -d "$HOME/Documents/MyVault.qvault" ] || fail "no vault bundle at ~/Documents/MyVault.qvault"
[ -s "$HOME/Documents/MyVault.qvault/one" ] || fail "the vault bundle holds no wrapped key"
shot 06-unlocked-after-set-up 1.5

kill -TERM "$first"
wait_exit "$first" 30

# ---- second start: the gate; a wrong password is marked, the right one unlocks
: >"$events"
second=$(start_app second)
gate=$(wait_event '^shown GateWindow ' 60 | awk '{print $3}')
shot 07-gate 1.5
focus "$gate"
type_text 'not-the-password'
key Return
shot 08-gate-wrong-password 0.6
[ "$(count_events '^unlocked$')" = 0 ] || fail "a wrong password unlocked"
key ctrl+a BackSpace
type_text "$password"
key Return
wait_event '^unlocked$' 60 >/dev/null
shot 09-gate-unlocked 1.5

# The unlock flips to the depot window, which lists the primary vault.
depot=$(wait_event '^shown MainWindow ' 60 | awk '{print $3}')
shot 10-depot 1.5

# ---- a third start hands two files to the running instance and exits; both are hidden into the vault, also
# the one whose name is not UTF-8 (Linux names are bytes)
handed=$HOME/Documents/handed-over.txt
odd=$HOME/Documents/$'caf\xe9 \xff.txt'
head -c 200000 /dev/urandom >"$HOME/original.bin"
cp "$HOME/original.bin" "$handed"
head -c 1000 /dev/urandom >"$odd"
if ! timeout 60 "$app" "$handed" "$odd" >"$shots/app-third.log" 2>&1; then
    fail "the second instance did not exit cleanly"
fi
wait_event "^handed over .*handed-over\\.txt" 30 >/dev/null
kill -0 "$second" 2>/dev/null || fail "the running instance ended after the hand-over"
wait_event '^row handed-over\.txt [0-9]+ [0-9]+ hidden$' 60 >/dev/null
[ ! -e "$handed" ] || fail "the hidden file is still at its origin"
deadline=$((SECONDS + 60))
while [ -e "$odd" ] && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
[ ! -e "$odd" ] || fail "the file whose name is not UTF-8 was not hidden"
stored=$(find "$HOME/Documents/MyVault.qvault/Vorudoru" -type f -size +190k | wc -l)
[ "$stored" -ge 1 ] || fail "the vault holds no encrypted copy of the hidden file"
shot 11-depot-hidden-item 1

# ---- its switch brings it back byte for byte, and hides it again
row=$(grep -E '^row handed-over\.txt [0-9]+ [0-9]+ hidden$' "$events" | tail -n1)
x=$(echo "$row" | awk '{print $3}')
y=$(echo "$row" | awk '{print $4}')
focus "$depot"
click_in "$depot" "$x" "$y"
wait_event '^row handed-over\.txt [0-9]+ [0-9]+ visible$' 60 >/dev/null
sleep 1
cmp -s "$HOME/original.bin" "$handed" || fail "the unhidden file differs from the original"
shot 12-depot-visible-item 0.5
click_in "$depot" "$x" "$y"
deadline=$((SECONDS + 60))
while [ -e "$handed" ] && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
[ ! -e "$handed" ] || fail "the switch did not hide the file again"

# ---- locking from the depot window brings the gate back
focus "$depot"
key ctrl+l
wait_event '^locked$' 30 >/dev/null
[ "$(count_events '^shown GateWindow ')" -ge 2 ] || fail "no gate after the lock"
shot 13-locked-gate 1.5

# The gate of a lock is a new window, but the earlier gate may be shown again during the unlock's flip, so its line
# can be the last for a moment: wait for a gate other than the one used before (`used_gate`).
used_gate=$gate
unlock_at_gate() {
    local gate deadline=$((SECONDS + 30))
    while :; do
        gate=$(grep -E '^shown GateWindow ' "$events" | tail -n1 | awk '{print $3}')
        [ -n "$gate" ] && [ "$gate" != "$used_gate" ] && break
        [ $SECONDS -lt $deadline ] || fail "no new gate window to unlock at"
        sleep 0.2
    done
    used_gate=$gate
    focus "$gate"
    type_text "$password"
    key Return
}

# The depot window's title bar lies above the lists: 44 px.
bar=44

# ---- unlocked again: a secure note with bold text
unlock_at_gate
depot=$(wait_count '^shown MainWindow ' 2 | awk '{print $3}')
sleep 1
focus "$depot"
click_in "$depot" 40 $((127 + bar))
# A double click on the empty notes list makes a note and puts the keyboard in its title.
xdotool mousemove --window "$depot" 300 $((450 + bar)) click --repeat 2 --delay 100 1
wait_event '^note Untitled Note plain$' 30 >/dev/null
sleep 0.5
key ctrl+a
type_text 'Plans'
key Tab
type_text 'plain words '
key ctrl+b
type_text 'bold words'
wait_event '^note Plans bold$' 30 >/dev/null
shot 14-notes-editor 0.5

# ---- quit with a visible item: the question, then everything visible is hidden before the end
focus "$depot"
row=$(grep -E '^row handed-over\.txt [0-9]+ [0-9]+ ' "$events" | tail -n1)
click_in "$depot" 40 $((37 + bar))
click_in "$depot" "$(echo "$row" | awk '{print $3}')" "$(echo "$row" | awk '{print $4}')"
deadline=$((SECONDS + 60))
while [ ! -e "$handed" ] && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
[ -e "$handed" ] || fail "the switch did not bring the file back before the quit"
sleep 1
focus "$depot"
key ctrl+q
shot 15-quit-question 2
# "Hide and Quit" is the question's default button.
key Return
deadline=$((SECONDS + 15))
while kill -0 "$second" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
if kill -0 "$second" 2>/dev/null; then
    # The erase of the copy just hidden was still running: its question is declined, and once the erase is
    # over a second quit ends without questions.
    shot 16-secure-erase-question 0.5
    key Escape
    sleep 3
    focus "$depot"
    key ctrl+q
    deadline=$((SECONDS + 60))
    while kill -0 "$second" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
fi
kill -0 "$second" 2>/dev/null && fail "the application did not end after hiding at quit"
[ ! -e "$handed" ] || fail "the visible file was not hidden at quit"

# ---- a new start: the note kept its bold text
: >"$events"
used_gate= # a new process: its window ids may repeat the last one's
third=$(start_app fourth)
wait_event '^shown GateWindow ' 60 >/dev/null
sleep 1
unlock_at_gate
depot=$(wait_event '^shown MainWindow ' 60 | awk '{print $3}')
sleep 1
focus "$depot"
click_in "$depot" 40 $((127 + bar))
sleep 1
# The first note's row, right under the title bar.
click_in "$depot" 300 $((14 + bar))
wait_event '^note Plans bold$' 30 >/dev/null
shot 17-note-after-restart 0.5

# ---- the file hidden at the last quit comes back by its switch after the restart. The folder it returns to
# was never granted in this run: the access question comes first ("Grant Access", the default, asks for the
# whole disk), then the grant panel opened at "/", where only "/" itself can be confirmed.
focus "$depot"
click_in "$depot" 40 $((37 + bar))
row=$(wait_event '^row handed-over\.txt [0-9]+ [0-9]+ hidden$' 30)
click_in "$depot" "$(echo "$row" | awk '{print $3}')" "$(echo "$row" | awk '{print $4}')"
sleep 2
shot 18a-access-question 0.5
key Return
panel=$(wait_event '^shown GrantPanel ' 30 | awk '{print $3}')
focus "$panel"
shot 19-grant-panel 1
key Return
wait_event '^row handed-over\.txt [0-9]+ [0-9]+ visible$' 60 >/dev/null
sleep 1
[ -e "$handed" ] || fail "the file hidden before the restart did not come back"
cmp -s "$HOME/original.bin" "$handed" || fail "the file unhidden after the restart differs from the original"
shot 18-unhide-after-restart 0.5

kill -TERM "$third"
wait_exit "$third" 30
echo "end-to-end scenario passed"
