#!/usr/bin/env bash
# One user's first day with Nivello on Wayland: a headless sway with waybar's tray (a StatusNotifierItem host) and
# gnome-keyring as the session's Secret Service; the program talks to the compositor only (QT_QPA_PLATFORM=wayland).
# The set-up with its keyring copy, a hide by hand-over and by the switch, a click on the depot outside a question
# (the question comes forward again), the depot window moved and resized by its
# drawn title bar and edge, the primary menu, Preferences with a recorded shortcut that works while Nivello is
# active and not while another program is, a quit and a start at twice the scale, the unlock and an unhide byte for
# byte, the tray icon as the host sees it, its panel opened from the tray, lock and unlock (with the icon's "Unhide
# All" refused while locked), and the quit from the icon's menu. Screenshots w01-… of the first start at scale 1, of the second at scale 2.
# Usage (from run-wayland.sh, inside a session bus): scenario-wayland.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"
# shellcheck source=tests/e2e/lib-sway.sh
source "$here/lib-sway.sh"

password='Blue-Harbour-42'
logs=$HOME/.local/share/Zorvane/Nivello/Logs

sway_start
keyring_start
waybar_start

# The row of an item in the depot window's list, as the program last logged it: "x y hidden|visible".
row_of() {
    grep -E "^row $1 [0-9]+ [0-9]+ " "$events" | tail -n1 | awk '{print $3, $4, $5}'
}

window_moved() {
    local x y
    read -r x y _ < <(geometry "$1")
    [ "$x" -ne "$2" ] || [ "$y" -ne "$3" ]
}
window_grown() {
    local w h
    read -r _ _ w h < <(geometry "$1")
    [ "$w" -gt "$2" ] && [ "$h" -gt "$3" ]
}
# Clicks the switch of the item `title` (an extended pattern) and waits until its row is logged in `state`.
flip_row() {
    local title=$1 state=$2 x y before
    read -r x y _ < <(row_of "$title")
    [ -n "${x:-}" ] || fail "no row of $title was logged"
    before=$(count_events "^row $title [0-9]+ [0-9]+ $state\$")
    click_in "$depot" "$x" "$y"
    wait_count "^row $title [0-9]+ [0-9]+ $state\$" $((before + 1)) 60 >/dev/null
}
# Whether the defaults hold the lock shortcut Ctrl+Alt+K: key code 40 ("(") and the modifiers Command and Option
# (0x180000), each a number in the defaults' stored form as QSettings writes it.
lock_shortcut_is_ctrl_alt_k() {
    local conf
    conf=$(find "$HOME/.config" -name '*.conf' -path '*ivello*' | head -n1)
    [ -n "$conf" ] &&
        grep -qxF 'GlobalShortcutLockCode=@ByteArray(nvdefaults:1:\0\0\0\x4\0\0\0\0\0\0\0\0()' "$conf" &&
        grep -qxF 'GlobalShortcutLockModifier=@ByteArray(nvdefaults:1:\0\0\0\x5\0\0\0\0\0\0\x18\0\0)' "$conf"
}
window_gone() { ! window_visible "$1"; }
icon_differs() { [ "$("$py" "$here/status_notifier_item.py" icon)" != "$1" ]; }

# ---- first start: the tutorial's pages to the set-up, the master password twice, "Create Vault"
setup_to_keyring_question w
# The keyring question: "Back Up" (its default) puts a copy of the password into the session's keyring.
shot w03-keyring-question
focus "$question"
key Return
wait_event '^shown VaultSaveDialog ' 60 >/dev/null
dialog=$(wait_new_window "$first" "$question" '.*' 30)
shot w04-save-dialog
focus "$dialog"
key Return
wait_event '^unlocked$' 60 >/dev/null
[ -s "$HOME/Documents/MyVault.qvault/one" ] || fail "no vault with a wrapped key at ~/Documents/MyVault.qvault"

# ---- the keyring copy made at the set-up, read back by another Secret Service client
stored=$(secret-tool lookup server 'Nivello 2' user Password) || fail "secret-tool finds no keyring copy"
[ "$stored" = "$password" ] || fail "the keyring copy is not the master password: '$stored'"

# ---- the depot window, alone on the output once the flip is over
wait_event '^shown MainWindow ' 60 >/dev/null
depot=$(wait_sole_window "$first" "$dialog" 60)
focus "$depot"
shot w05-depot

# ---- one log line tells how global shortcuts reach the program here: sway offers no portal for them
poll 20 "no log line about the shortcuts" grep -rqs 'Global shortcuts work only while a window of Nivello is active' "$logs"
[ "$(grep -rhs 'Global shortcuts' "$logs" | wc -l)" -eq 1 ] || fail "not one log line about the global shortcuts"

# ---- a second start hands a file over: hidden into the vault; its switch brings it back and hides it again
handed=$HOME/Documents/handed-over.txt
head -c 300000 /dev/urandom >"$HOME/original.bin"
cp "$HOME/original.bin" "$handed"
timeout 60 "$app" "$handed" >"$shots/app-handover.log" 2>&1 || fail "the second instance did not exit cleanly"
wait_event '^row handed-over\.txt [0-9]+ [0-9]+ hidden$' 60 >/dev/null
[ ! -e "$handed" ] || fail "the handed-over file is still at its origin"
[ "$(find "$HOME/Documents/MyVault.qvault/Vorudoru" -type f -size +290k | wc -l)" -ge 1 ] ||
    fail "the vault holds no encrypted copy of the handed-over file"
shot w06-depot-hidden-item
flip_row 'handed-over\.txt' visible
poll 30 "the unhidden file did not come back whole" cmp -s "$HOME/original.bin" "$handed"
shot w07-depot-visible-item

# ---- a click on the depot outside the quit's question (asked as a file is visible): the compositor raises the depot
# and gives it the keyboard, and the question comes forward again with the keyboard, still asking; its Cancel
# (Escape) then reaches it
focus "$depot"
key ctrl+q
wait_event '^shown Alert ' 30 >/dev/null
question=$(wait_new_window "$first" "$depot" '.*' 30)
poll 10 "the quit's question did not take the keyboard" window_focused "$question"
read -r dx dy dw dh < <(geometry "$depot")
read -r _ qy _ qh < <(geometry "$question")
# A point of the depot's list below the question, else above it.
at_x=$((dx + dw / 2))
at_y=$((qy + qh + 20))
[ "$at_y" -lt $((dy + dh - 10)) ] || at_y=$((qy - 20))
{ [ "$at_y" -gt $((dy + 60)) ] && [ "$at_y" -lt $((dy + dh - 10)) ]; } || fail "no room of the depot outside the question"
refused=$(count_events '^refused press')
pointer_to "$at_x" "$at_y"
pointer_click 1
wait_count '^refused press' $((refused + 1)) 20 >/dev/null
question_back() {
    local line
    line=$(sway_windows "$first" | awk '$6 == 1')
    [ -n "$line" ] && [ "$(awk '{print $1}' <<<"$line")" != "$depot" ]
}
poll 20 "the question did not come forward with the keyboard" question_back
question=$(sway_windows "$first" | awk '$6 == 1 {print $1}')
shot w07b-question-forward-after-a-click-on-the-depot
key Escape
poll 20 "the question's Cancel did not reach it" window_gone "$question"
wait_windows "$first" 1 20 >/dev/null
kill -0 "$first" 2>/dev/null || fail "the program ended at the question's Cancel"
[ -e "$handed" ] || fail "the question's Cancel hid the file"
flip_row 'handed-over\.txt' hidden
poll 60 "the switch did not hide the file again" test ! -e "$handed"

# ---- the depot window moved by its drawn title bar, then resized by its lower right corner: the compositor does
# both for the program
read -r x0 y0 w0 h0 < <(geometry "$depot")
drag_in "$depot" 470 20 -120 -60
poll 20 "the title bar did not move the window" window_moved "$depot" "$x0" "$y0"
read -r x1 y1 w1 h1 < <(geometry "$depot")
[ "$w1" -eq "$w0" ] && [ "$h1" -eq "$h0" ] || fail "moving the window changed its size"
drag_in "$depot" $((w1 - 2)) $((h1 - 2)) 80 50
poll 20 "the corner did not resize the window" window_grown "$depot" "$w1" "$h1"
shot w08-depot-moved-and-resized

# ---- the primary menu, from its button at the right end of the title bar (a pop-up the compositor places)
read -r _ _ w h < <(geometry "$depot")
focus "$depot"
click_in "$depot" $((w - 24)) 22
shot w09-primary-menu
key Escape

# ---- Preferences (Ctrl+comma): the shortcuts tab; the lock shortcut recorded anew as Ctrl+Alt+K
focus "$depot"
key ctrl+comma
wait_event '^shown Preferences ' 30 >/dev/null
prefs=$(wait_new_window "$first" "$depot" 'Preferences' 30)
focus "$prefs"
shot w10-preferences
before=$(count_events '^recorder lock ')
read -r tx ty < <(grep -E '^tab 3 ' "$events" | tail -1 | awk '{print $3, $4}')
[ -n "${tx:-}" ] || fail "the place of the shortcuts tab was not logged"
click_in "$prefs" "$tx" "$ty"
read -r rx ry < <(wait_count '^recorder lock ' $((before + 1)) 20 | awk '{print $3, $4}')
# A click starts recording, the combination ends it (pressed again while the recorder still records: the first press
# of a new virtual keyboard can arrive before its keymap).
until_event '^recording lock on$' 20 click_in "$prefs" "$rx" "$ry"
for attempt in 1 2 3; do
    key ctrl+alt+k
    within 5 lock_shortcut_is_ctrl_alt_k && break
done
poll 20 "the recorded lock shortcut was not stored as Ctrl+Alt+K" lock_shortcut_is_ctrl_alt_k
shot w11-lock-shortcut-recorded
swaymsg -q "[con_id=$prefs] kill"
wait_windows "$first" 1 30 >/dev/null

# ---- the recorded shortcut while another program is active reaches that program only; with the depot window
# active it locks
other_keys=$HOME/other-keys.log
: >"$other_keys"
GDK_BACKEND=wayland "$py" "$here/other_client.py" "$other_keys" >"$shots/other-client.log" 2>&1 &
other_pid=$!
pids+=("$other_pid")
other=$(wait_windows "$other_pid" 1 30)
focus "$other"
key ctrl+alt+k
poll 20 "the other program did not get Ctrl+Alt+K" grep -q '^key k ctrl+alt$' "$other_keys"
[ "$(count_events '^locked$')" -eq 0 ] || fail "the shortcut pressed in another program locked Nivello"
focus "$depot"
key ctrl+alt+k
wait_event '^locked$' 30 >/dev/null
kill "$other_pid" 2>/dev/null || true
gate=$(wait_sole_window "$first" "$depot" 30)
shot w12-gate-after-shortcut

# ---- quit from the gate (Ctrl+Q ends the process: nothing is visible)
focus "$gate"
key ctrl+q
wait_exit "$first" 30

# ---- second start at twice the scale: the gate, the unlock, the hidden file back by its switch byte for byte
set_output_scale 2
: >"$events"
second=$(start_app second)
wait_event '^shown GateWindow ' 60 >/dev/null
gate=$(wait_windows "$second" 1 60)
focus "$gate"
shot w13-gate-2x
type_text "$password"
key Return
wait_event '^unlocked$' 60 >/dev/null
wait_event '^shown MainWindow ' 60 >/dev/null
depot=$(wait_sole_window "$second" "$gate" 60)
focus "$depot"
wait_event '^row handed-over\.txt [0-9]+ [0-9]+ hidden$' 30 >/dev/null
shot w14-depot-2x
read -r x y _ < <(row_of 'handed-over\.txt')
questions=$(count_events '^shown (Alert|GrantPanel) ')
click_in "$depot" "$x" "$y"
# The folder it returns to was never granted in this process, but the program may write it: no question comes and
# no grant panel; the file goes back at once.
wait_event '^row handed-over\.txt [0-9]+ [0-9]+ visible$' 60 >/dev/null
poll 30 "the file unhidden after the restart differs from the original" cmp -s "$HOME/original.bin" "$handed"
[ "$(count_events '^shown (Alert|GrantPanel) ')" = "$questions" ] || fail "a question or grant panel came for a folder the program may write"
shot w15-unhidden-after-restart-2x

# ---- the tray icon as waybar sees it: its id, title, pictures at two sizes and its menu
item=$("$py" "$here/status_notifier_item.py" describe) || fail "no StatusNotifierItem registered"
echo "$item" >"$shots/status-notifier-item.json"
"$py" - "$item" <<'PY' || fail "the StatusNotifierItem is not as expected: $item"
import json, sys
item = json.loads(sys.argv[1])
assert item["id"].startswith("Nivello"), item["id"]
assert item["title"], "no title"
assert item["status"] in ("Active", "NeedsAttention"), item["status"]
sizes = item["iconSizes"]
assert len({w for w, _ in sizes}) >= 2, sizes
assert item["menu"] and item["menu"] != "/", item["menu"]
assert "Quit" in item["menuLabels"], item["menuLabels"]
PY
idle_icon=$("$py" "$here/status_notifier_item.py" icon)

# ---- a click on the icon in waybar's tray opens the panel; the icon shows its pressed picture meanwhile
tray_x=$((1280 - 4 - 11))
tray_y=15
newest=$(sway_windows "$second" | tail -n1 | awk '{print $1}')
pointer_to "$tray_x" "$tray_y"
pointer_click 1
wait_event '^shown MenuAppWindow ' 20 >/dev/null
traypanel=$(wait_new_window "$second" "$newest" '.*' 20)
poll 10 "the icon shows no pressed picture while the panel is open" icon_differs "$idle_icon"
shot w17-tray-panel-2x
key Escape
poll 10 "the panel did not close" window_gone "$traypanel"

# ---- lock (Ctrl+L) and unlock at the gate. Locked, nothing comes back from the icon's menu as waybar shows it:
# "Unhide All" is disabled, and its click event (which waybar does not send for a disabled entry) leaves the file
# hidden for the time an unhide of it takes; unlocked, the same entry brings it back.
sni() { "$py" "$here/status_notifier_item.py" "$@"; }
menu_disabled() { sni describe | "$py" -c 'import json, sys; print("\n".join(json.load(sys.stdin)["menuDisabled"]))'; }
idle=$(count_events '^operations idle$')
sni click "Hide All" || fail "the icon's menu has no \"Hide All\""
poll 60 "\"Hide All\" from the icon's menu did not hide the file" test ! -e "$handed"
# The file leaves its place before its hide ends; the lock comes once the hide is over, as the unhide after the
# unlock needs the item free.
wait_operations "$idle"
focus "$depot"
key ctrl+l
wait_event '^locked$' 30 >/dev/null
gate=$(wait_sole_window "$second" "$depot" 30)
focus "$gate"
shot w18-locked-2x
menu_disabled | grep -qxF "Unhide All" || fail "\"Unhide All\" is offered while locked: $(menu_disabled | tr '\n' ';')"
! menu_disabled | grep -qxF "Hide All" || fail "\"Hide All\" is not offered while locked"
sni click "Unhide All"
! within 5 test -e "$handed" || fail "\"Unhide All\" brought the file back while locked"
focus "$gate"
unlock_at_gate "$gate" 2
depot=$(wait_sole_window "$second" "$gate" 60)
shot w19-unlocked-again-2x
! menu_disabled | grep -qxF "Unhide All" || fail "\"Unhide All\" is not offered while unlocked"
sni click "Unhide All"
poll 60 "\"Unhide All\" did not bring the file back whole after the unlock" cmp -s "$HOME/original.bin" "$handed"

# ---- "Quit" from the icon's menu (right click in the tray): the file is visible, so the question "Hide and Quit"
# comes first; the file is hidden and the process ends
# The menu is waybar's (GTK's), drawn from the menu the icon exports, hanging from the bar: its place comes from the
# compositor's configure event, its last entry is the exported menu's last, "Quit". The menu does not take wtype's
# keyboard (GTK holds its grab for the keyboards it has seen), so the pointer picks the entry.
last=$("$py" -c 'import json,sys; print(json.loads(sys.argv[1])["menuLabels"][-1])' "$item")
[ "$last" = Quit ] || fail "the icon's menu does not end with Quit: $last"
popups=$(waybar_popup_count)
pointer_to "$tray_x" "$tray_y"
pointer_click 3
more_waybar_popups_than() {
    [ "$(waybar_popup_count)" -gt "$1" ]
}
poll 20 "waybar popped up no menu" more_waybar_popups_than "$popups"
read -r mx my mw mh < <(waybar_popup)
shot w20-tray-menu-2x
pick_last_menu_entry "$mx" "$my" "$mw" "$mh"
deadline=$((SECONDS + 60))
while kill -0 "$second" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    question=$(sway_windows "$second" | awk -v d="$depot" '$1 > d {print $1}' | tail -n1)
    if [ -n "$question" ] && swaymsg -q "[con_id=$question] focus" 2>/dev/null && within 5 window_focused "$question"; then
        [ -n "${asked:-}" ] || { shot w21-quit-question-2x; asked=1; }
        key Return
        within 10 window_gone "$question" || true
    fi
    sleep 0.3
done
wait_exit "$second" 10
[ ! -e "$handed" ] || fail "\"Hide and Quit\" left the file at its place"
grep -rqs "terminated\." "$logs" || fail "no terminated line in the log"
! grep -rqs "background work was still running" "$logs" "$shots"/app-*.log ||
    fail "the quit cut background work short: $(grep -rhs "background work was still running" "$logs" "$shots"/app-*.log)"
echo "wayland scenario passed"
