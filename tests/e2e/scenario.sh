#!/usr/bin/env bash
# One user's first day with Nivello, driven through the keyboard and the mouse of a private X server; it ends
# with a file hidden before a restart brought back after it by one click, and a press refused during a question.
# Usage (from run.sh, inside Xvfb and a session bus): scenario.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

password='Blue-Harbour-42'
hint='the harbour'

# ---- an earlier "Nivello" left a file hidden its way (under its reversed name in ".SYS_INDEX"), listed in its
# data file, which plistlib writes as the earlier product's keyed archiver did
old=$HOME/Old
earlier=$old/old-letter.bin
mkdir -p "$old/.SYS_INDEX" "$HOME/.local/share/Nivello"
head -c 150000 /dev/urandom >"$HOME/old-letter.bin"
cp "$HOME/old-letter.bin" "$old/.SYS_INDEX/rettel-dlo.bin"
printf '[{"Path": "%s", "OriginalPath": "%s", "State": 1, "IsFile": true}]' \
    "$old/.SYS_INDEX/rettel-dlo.bin" "$earlier" |
    python3 "$(dirname "$0")/../hiding/data/earlier_data_file.py" >"$HOME/.local/share/Nivello/FilesInfo.Nivello" ||
    fail "no data file of the earlier product"

# ---- first start: the tutorial, then the set-up page creates the primary vault and unlocks
first=$(start_app first)
tutorial=$(wait_event '^shown TutorialWindow ' 90 | awk '{print $3}')
wait_event '^tutorial loaded$' 90 >/dev/null
shot 01-tutorial 1

# The pages take the arrow keys once they have the keyboard: on to the set-up step, which slides in.
tutorial_to_setup "$tutorial"
shot 02-set-up-page 1
# The set-up view's fields and button, in the window's pixels (the view lies 60 px below the window's top).
click_in "$tutorial" 297 226
type_text "$password"
key Tab
type_text "$password"
key Tab
type_text "$hint"
shot 03-set-up-filled 1
click_in "$tutorial" 297 344
# The keychain question: its second button, "Don't Back Up".
wait_event '^shown Alert ' 60 >/dev/null
shot 04-keychain-question 1
key Tab space
# The save dialog proposes "MyVault" in Documents.
wait_event '^shown VaultSaveDialog ' 60 >/dev/null
shot 05-save-dialog 0.5
key Return

# The set-up unlocks once the vault exists.
wait_event '^unlocked$' 60 >/dev/null
[ -d "$HOME/Documents/MyVault.qvault" ] || fail "no vault bundle at ~/Documents/MyVault.qvault"
[ -s "$HOME/Documents/MyVault.qvault/one" ] || fail "the vault bundle holds no wrapped key"
shot 06-unlocked-after-set-up 1.5

# ---- the first unlock offers the earlier product's items: migrated, listed, and unhidden byte for byte
migration=$(wait_event '^shown MigrationWindow ' 60 | awk '{print $3}')
shot 70-migration 1
focus "$migration"
key Return
# "Migrate Data" asks for the whole disk first; the answer is not used.
panel=$(wait_event '^shown GrantPanel ' 30 | awk '{print $3}')
focus "$panel"
key Escape
wait_event '^migration results Migration finished$' 120 >/dev/null
shot 71-migration-finished 0.5
focus "$migration"
key Return
[ ! -e "$HOME/.local/share/Nivello/FilesInfo.Nivello" ] || fail "the data file of a finished migration is still there"
[ ! -e "$old/.SYS_INDEX/rettel-dlo.bin" ] && [ ! -e "$earlier" ] || fail "the migrated file is still on disk"
row=$(wait_event '^row old-letter\.bin [0-9]+ [0-9]+ hidden$' 30)
depot=$(grep -E '^shown MainWindow ' "$events" | tail -n1 | awk '{print $3}')
focus "$depot"
idle=$(count_events '^operations idle$')
click_in "$depot" "$(echo "$row" | awk '{print $3}')" "$(echo "$row" | awk '{print $4}')"
wait_event '^row old-letter\.bin [0-9]+ [0-9]+ visible$' 60 >/dev/null
wait_operations "$idle"
cmp -s "$HOME/old-letter.bin" "$earlier" || fail "the migrated file differs from the one the earlier product hid"
click_in "$depot" "$(echo "$row" | awk '{print $3}')" "$(echo "$row" | awk '{print $4}')"
deadline=$((SECONDS + 60))
while [ -e "$earlier" ] && [ $SECONDS -lt $deadline ]; do sleep 0.3; done
[ ! -e "$earlier" ] || fail "the switch did not hide the migrated file again"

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
idle=$(count_events '^operations idle$')
click_in "$depot" "$x" "$y"
wait_event '^row handed-over\.txt [0-9]+ [0-9]+ visible$' 60 >/dev/null
wait_operations "$idle"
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
focus "$depot"
click_in "$depot" 40 $((127 + bar))
# A double click on the empty notes list makes a note and puts the keyboard in its title.
xdotool mousemove --window "$depot" 300 $((450 + bar)) click --repeat 2 --delay 100 1
wait_event '^note Untitled Note plain$' 30 >/dev/null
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
idle=$(count_events '^operations idle$')
click_in "$depot" "$(echo "$row" | awk '{print $3}')" "$(echo "$row" | awk '{print $4}')"
poll 60 "the switch did not bring the file back before the quit" test -e "$handed"
wait_operations "$idle"
focus "$depot"
questions=$(count_events '^shown Alert ')
key ctrl+q
wait_viewable "$(wait_count '^shown Alert ' $((questions + 1)) 30 | awk '{print $3}')"
shot 15-quit-question 0.5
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
unlock_at_gate
depot=$(wait_event '^shown MainWindow ' 60 | awk '{print $3}')
focus "$depot"
click_in "$depot" 40 $((127 + bar))
# The first note's row, right under the title bar, clicked again until its note opens: a click before the notes
# list has replaced the files list selects a file instead.
until_event '^note Plans bold$' 30 click_in "$depot" 300 $((14 + bar))
shot 17-note-after-restart 0.5

# ---- the file hidden at the last quit comes back by one click of its switch after the restart. The folder it
# returns to was never granted in this run, but the program may write it: no question comes, no panel, nothing to
# answer; the folder's grant is recorded as it goes.
visible_windows() {
    xdotool search --onlyvisible --pid "$1" 2>/dev/null | sort
}
focus "$depot"
click_in "$depot" 40 $((37 + bar))
row=$(wait_event '^row handed-over\.txt [0-9]+ [0-9]+ hidden$' 30)
windows=$(visible_windows "$third")
click_in "$depot" "$(echo "$row" | awk '{print $3}')" "$(echo "$row" | awk '{print $4}')"
wait_event '^row handed-over\.txt [0-9]+ [0-9]+ visible$' 60 >/dev/null
[ -e "$handed" ] || fail "the file hidden before the restart did not come back"
cmp -s "$HOME/original.bin" "$handed" || fail "the file unhidden after the restart differs from the original"
[ "$(count_events '^shown GrantPanel ')" = 0 ] || fail "a grant panel was shown for a folder the program may write"
[ "$(visible_windows "$third")" = "$windows" ] || fail "a window came up with the unhide: $(visible_windows "$third")"
[ -s "$HOME/.local/share/Zorvane/Nivello/Preferences/marks.plist" ] || fail "the folder's grant was not recorded"
shot 18-unhide-after-restart 0.5
[ "$(visible_windows "$third")" = "$windows" ] || fail "a window came up after the unhide: $(visible_windows "$third")"

# ---- while a question is up (the quit's, as a file is visible), a press on the file's switch is refused visibly
# rather than lost: the question comes forward and keeps the keyboard, and the switch does nothing.
focus "$depot"
key ctrl+q
deadline=$((SECONDS + 30))
question=
while [ -z "$question" ] && [ $SECONDS -lt $deadline ]; do
    question=$(comm -13 <(echo "$windows") <(visible_windows "$third") | head -n1)
    [ -n "$question" ] || sleep 0.2
done
[ -n "$question" ] || fail "no quit question"
# Out of the way of the switch, which lies in the depot's left half.
xdotool windowmove "$question" 860 560
row=$(grep -E '^row handed-over\.txt [0-9]+ [0-9]+ visible$' "$events" | tail -n1)
click_in "$depot" "$(echo "$row" | awk '{print $3}')" "$(echo "$row" | awk '{print $4}')"
wait_event '^refused press' 10 >/dev/null
shot 19-press-refused-during-question 0.5
# The question's Cancel: it reaches the question only if the question kept the keyboard.
key Escape
deadline=$((SECONDS + 15))
while [ "$(visible_windows "$third")" != "$windows" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
[ "$(visible_windows "$third")" = "$windows" ] || fail "the question did not keep the keyboard after the refused press"
kill -0 "$third" 2>/dev/null || fail "the program ended at the question's Cancel"
[ -e "$handed" ] || fail "the press refused during the question hid the file"
grep -qE '^row handed-over\.txt [0-9]+ [0-9]+ hidden$' <(sed -n '/^refused press/,$p' "$events") &&
    fail "the press refused during the question hid the file"

kill -TERM "$third"
wait_exit "$third" 30
echo "end-to-end scenario passed"
