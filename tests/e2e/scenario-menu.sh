#!/usr/bin/env bash
# The depot window's primary menu: opened from its button; "Change Password…" changes the master password, after
# a lock the old password is refused and the new one unlocks; "About Nivello" with its acknowledgements. The gate
# carries the same menu: "About Nivello" from it while locked. A second start at twice the scale shows the gate's
# menu, the depot's menu and About again.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-menu.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

password='Blue-Harbour-42'
fresh='Quiet-Lantern-77'

# The menu button sits at the right end of the depot window's title bar, and in the gate's top right corner: 10 px
# from the edge, 28x24, 10 px down. Sets `primary_menu` once the menu is on screen.
open_primary_menu() {
    local window=$1 scale=$2 menus
    menus=$(count_events '^shown PrimaryMenu ')
    focus "$window"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    click_in "$window" $((WIDTH - (10 + 14) * scale)) $(((10 + 12) * scale))
    primary_menu=$(wait_count '^shown PrimaryMenu ' $((menus + 1)) 20 | awk '{print $3}')
    wait_viewable "$primary_menu"
}

# Up from the menu's end while unlocked: Quit, Lock, About, Send Feedback, Show Tutorial (Help is left out without
# a web address, the migration without earlier data), Preferences…, Change Password…. While locked the disabled
# commands are passed over: Quit, About, Send Feedback, Show Tutorial.
choose_from_end() {
    local steps=$1 keys=()
    for ((i = 0; i < steps; i++)); do keys+=(Up); done
    key "${keys[@]}" Return
}

# The About window: without a web address the acknowledgements pill is alone in its row, the last one.
open_about_with_acknowledgements() {
    local scale=$1 count=$2 about
    about=$(wait_count '^shown AboutPanel ' "$count" 20 | awk '{print $3}')
    focus "$about"
    eval "$(xdotool getwindowgeometry --shell "$about")"
    # The pill's centre: the middle of the window, 28 px above its bottom (a 16 px margin and half the pill).
    click_in "$about" $((WIDTH / 2)) $((HEIGHT - 28 * scale))
}

# ---- first start: the set-up creates the primary vault and unlocks
first_run_to_depot

# ---- the primary menu
open_primary_menu "$depot" 1
shot 20-primary-menu 0.5

# ---- Change Password… (seventh from the end: Preferences… above it is enabled while unlocked)
choose_from_end 7
change=$(wait_event '^shown PasswordChangeWindow ' 20 | awk '{print $3}')
focus "$change"
xdotool type --delay 60 -- "$password"
key Tab
xdotool type --delay 60 -- "$fresh"
key Tab
xdotool type --delay 60 -- "$fresh"
shot 21-change-password 0.5
questions=$(count_events '^shown Alert ')
key Return
told=$(wait_count '^shown Alert ' $((questions + 1)) 30 | awk '{print $3}')
focus "$told"
shot 21b-password-changed 0.3
key Return
poll 20 "the notice of the changed password stayed" gone "$told"

# ---- locked with Ctrl+L: the old password is refused, the new one unlocks
focus "$depot"
key ctrl+l
wait_event '^locked$' 30 >/dev/null
gate=$(wait_event '^shown GateWindow ' 30 | awk '{print $3}')

# ---- the gate's menu: About while locked
open_primary_menu "$gate" 1
shot 66-gate-menu 0.5
choose_from_end 2
wait_event '^shown AboutPanel ' 20 >/dev/null
shot 66b-about-from-gate 0.8
focus "$gate"
type_text "$password"
key Return
wait_event '^password refused$' 30 >/dev/null
[ "$(count_events '^unlocked$')" = 1 ] || fail "the old password still unlocks"
shot 21c-old-password-refused 0.3
focus "$gate"
key ctrl+a BackSpace
type_text "$fresh"
key Return
wait_count '^unlocked$' 2 60 >/dev/null
depot=$(wait_count '^shown MainWindow ' 2 60 | awk '{print $3}')

# ---- About with the acknowledgements
open_primary_menu "$depot" 1
choose_from_end 3
open_about_with_acknowledgements 1 2
shot 23-about 1
key Escape
focus "$depot"
key ctrl+q
wait_exit "$first" 30

# ---- twice the scale: the menu and About again
: >"$events"
second=$(QT_SCALE_FACTOR=2 start_app second)
gate=$(wait_event '^shown GateWindow ' 60 | awk '{print $3}')
open_primary_menu "$gate" 2
shot 66-gate-menu-2x 0.5
key Escape
poll 10 "the gate's menu did not close" gone "$primary_menu"
focus "$gate"
type_text "$fresh"
key Return
wait_event '^unlocked$' 60 >/dev/null
depot=$(wait_event '^shown MainWindow ' 60 | awk '{print $3}')
open_primary_menu "$depot" 2
shot 20-primary-menu-2x 0.5
choose_from_end 3
open_about_with_acknowledgements 2 1
shot 23-about-2x 1
key Escape
focus "$depot"
key ctrl+q
wait_exit "$second" 30
echo "menu scenario passed"
