#!/usr/bin/env bash
# Nivello in GNOME Shell (Debian 12's desktop), headless, with the AppIndicator extension as the StatusNotifierItem
# host and gnome-keyring as the Secret Service; the program on its Wayland platform. The set-up with its keyring copy;
# the icon in the top bar with the menu the icon exports drawn by the Shell, its "Lock" and the unlock at the gate;
# the panel from a double click on the icon (a click opens the menu there) with the icon's pressed picture; "Quit"
# from the menu. Then the monitor at twice the scale: the gate, the unlock, the panel and the quit once more.
# Screenshots g01-… at scale 1, g09-… at scale 2.
# Usage (from run-gnome.sh, inside a session bus): scenario-gnome.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"
# shellcheck source=tests/e2e/lib-sway.sh
source "$here/lib-sway.sh"
# shellcheck source=tests/e2e/lib-gnome.sh
source "$here/lib-gnome.sh"

password='Blue-Harbour-42'
logs=$HOME/.local/share/Zorvane/Nivello/Logs

window_gone() { ! window_visible "$1"; }
icon_differs() { [ "$("$py" "$here/status_notifier_item.py" icon)" != "$1" ]; }
icon_is() { [ "$("$py" "$here/status_notifier_item.py" icon)" = "$1" ]; }
menu_closed() { [ -z "$("${gnome[@]}" menu)" ]; }

# A click on the icon in the top bar (`count` 2: a double click).
click_icon() {
    local x y w h
    read -r x y w h < <(tray_icon)
    [ -n "${h:-}" ] || fail "no icon in the top bar"
    pointer_to $((x + w / 2)) $((y + h / 2))
    pointer_click 1 "${1:-1}"
}

# Opens the icon's menu with a click and picks the entry `label` in it.
pick_from_icon_menu() {
    local label=$1 x y w h
    within 10 menu_closed || key Escape
    click_icon
    poll 10 "the icon's menu did not open" menu_has_item "$label"
    read -r x y w h < <(menu_item "$label")
    pointer_to $((x + w / 2)) $((y + h / 2))
    pointer_click 1
}

# The menu the Shell draws for the icon holds the entries the icon exports, in their order.
menu_as_exported() {
    local drawn exported
    drawn=$("${gnome[@]}" menu | cut -d' ' -f5- | grep -v '^$')
    exported=$("$py" "$here/status_notifier_item.py" describe |
        "$py" -c 'import json,sys; print("\n".join(json.load(sys.stdin)["menuLabels"]))')
    printf '%s\n' "$drawn" >"$shots/menu-drawn.txt"
    printf '%s\n' "$exported" >"$shots/menu-exported.txt"
    [ "$drawn" = "$exported" ]
}

# A double click on the icon: the panel opens (the Shell's first click opens the menu, the second, as a double
# click, asks the icon to activate); the icon shows its pressed picture while the panel is open; Escape closes it.
panel_from_icon() {
    local pid=$1 shot_name=$2 idle newest panel count
    idle=$("$py" "$here/status_notifier_item.py" icon)
    newest=$(sway_windows "$pid" | tail -n1 | awk '{print $1}')
    count=$(count_events '^shown MenuAppWindow ')
    click_icon 2
    wait_count '^shown MenuAppWindow ' $((count + 1)) 20 >/dev/null
    panel=$(wait_new_window "$pid" "$newest" '.*' 20)
    within 10 menu_closed || fail "the icon's menu stayed open over the panel"
    within 10 icon_differs "$idle" || {
        "$py" "$here/status_notifier_item.py" describe >"$shots/status-notifier-item.json" 2>&1
        fail "the icon shows no pressed picture while the panel is open (idle $idle)"
    }
    focus "$panel"
    shot "$shot_name"
    key Escape
    poll 10 "the panel did not close" window_gone "$panel"
    poll 10 "the icon did not come back to its picture" icon_is "$idle"
}

# One monitor of 2560x1600, at scale 1 for the first start and at scale 2 for the second, changed as the display
# settings change it: the Shell keeps running (its stage counts the monitor's pixels at either scale).
gnome_start 2560x1600
output_width=2560
keyring_start

# ---- first start: the tutorial's pages to the set-up, the master password twice, "Create Vault", "Back Up"
setup_to_keyring_question g
focus "$question"
shot g03-keyring-question
key Return
wait_event '^shown VaultSaveDialog ' 60 >/dev/null
dialog=$(wait_new_window "$first" "$question" '.*' 30)
focus "$dialog"
key Return
wait_event '^unlocked$' 60 >/dev/null
stored=$(secret-tool lookup server 'Nivello 2' user Password) || fail "secret-tool finds no keyring copy"
[ "$stored" = "$password" ] || fail "the keyring copy is not the master password: '$stored'"
wait_event '^shown MainWindow ' 60 >/dev/null
depot=$(wait_sole_window "$first" "$dialog" 60)
focus "$depot"

# ---- one log line tells how global shortcuts reach the program here: GNOME 43 offers no portal for them
poll 20 "no log line about the shortcuts" grep -rqs 'Global shortcuts work only while a window of Nivello is active' "$logs"

# ---- the icon in the top bar; a click opens the menu the icon exports, as exported
poll 30 "no icon of Nivello in the top bar" tray_icon_shown
shot g04-depot-and-icon
click_icon
poll 10 "the icon's menu did not open" menu_has_item Quit
poll 10 "the Shell's menu is not the menu the icon exports" menu_as_exported
shot g05-icon-menu
key Escape
poll 10 "the icon's menu did not close" menu_closed

# ---- "Lock" from the icon's menu: the gate; the unlock there
pick_from_icon_menu Lock
wait_event '^locked$' 30 >/dev/null
gate=$(wait_sole_window "$first" "$depot" 30)
focus "$gate"
shot g06-locked-from-icon-menu
type_text "$password"
key Return
wait_count '^unlocked$' 2 60 >/dev/null
depot=$(wait_sole_window "$first" "$gate" 60)

# ---- the panel from the icon, unlocked
panel_from_icon "$first" g07-panel

# ---- "Quit" from the icon's menu: nothing is visible, so the process ends without a question
pick_from_icon_menu Quit
wait_exit "$first" 30
grep -rqs "terminated\." "$logs" || fail "no terminated line in the log"
shot g08-after-quit

# ---- the monitor at twice the scale: the gate, the unlock, the panel and the quit again
set_monitor_scale 2
: >"$events"
second=$(start_app second)
wait_event '^shown GateWindow ' 60 >/dev/null
gate=$(wait_windows "$second" 1 60)
focus "$gate"
shot g09-gate-2x
type_text "$password"
key Return
wait_event '^unlocked$' 60 >/dev/null
wait_event '^shown MainWindow ' 60 >/dev/null
depot=$(wait_sole_window "$second" "$gate" 60)
poll 30 "no icon of Nivello in the top bar" tray_icon_shown
focus "$depot"
shot g10-depot-2x
panel_from_icon "$second" g11-panel-2x
click_icon
poll 10 "the icon's menu did not open" menu_has_item Quit
shot g12-icon-menu-2x
key Escape
pick_from_icon_menu Quit
wait_exit "$second" 30
echo "gnome scenario passed"
