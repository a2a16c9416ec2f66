#!/usr/bin/env bash
# What an unlock starts comes however the unlock came. After the set-up, the vault is damaged on disk (an entry of
# its data folder that no item claims) and the program is started as the login item starts it: tray only, no
# window. The password typed in the tray icon's panel unlocks, and the repair question comes as after an unlock at
# the gate; the repair runs and ends with its alert. Then a restart at the gate, the vault damaged again: the
# question comes after the gate's unlock too.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-unlock.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/lib-tray.sh
source "$(dirname "$0")/lib-tray.sh"

password='Blue-Harbour-42'
bundle=$HOME/Documents/MyVault.qvault
logs=$HOME/.local/share/Zorvane/Nivello/Logs

# A window of the process the size of a question (not the panel, the gate or the depot window); prints its id.
question_window() {
    local pid=$1 w
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
        # The windows the program names in its events (gate, depot window, panel) are not questions; alerts are.
        grep -v '^shown Alert ' "$events" | grep -q -i "$(printf '0x%x' "$w")\$" && continue
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
        if [ "$WIDTH" -gt 120 ] && [ "$WIDTH" -lt 700 ] && [ "$HEIGHT" -gt 60 ] && [ "$HEIGHT" -lt 300 ]; then
            echo "$w"
            return 0
        fi
    done
    return 1
}

# Waits for a question of the process; prints its id.
wait_question() {
    local pid=$1 seconds=${2:-60} w
    local deadline=$((SECONDS + seconds))
    while [ $SECONDS -lt $deadline ]; do
        if w=$(question_window "$pid"); then
            echo "$w"
            return 0
        fi
        sleep 0.3
    done
    fail "no question came within ${seconds}s"
}

# Answers a question with Return and waits until it has gone.
answer() {
    local pid=$1 question=$2
    local deadline=$((SECONDS + 20))
    focus "$question"
    key Return
    while xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$question"; do
        [ $SECONDS -lt $deadline ] || fail "the question $question stays after Return"
        sleep 0.2
    done
}

# Answers the repair question ("Repair") and the repair's end ("OK"), with a screenshot of each.
answer_repair() {
    local pid=$1 offer_shot=$2 done_shot=$3 question
    question=$(wait_question "$pid" 60)
    shot "$offer_shot" 0.8
    answer "$pid" "$question"
    question=$(wait_question "$pid" 120)
    shot "$done_shot" 0.8
    answer "$pid" "$question"
}

# An entry of the data folder that no item claims and that is no vault copy: the health check finds the vault
# damaged, and the repair removes it.
damage() {
    mkdir -p "$bundle/Vorudoru/$1"
    printf 'left behind' >"$bundle/Vorudoru/$1/unclaimed"
}

checks() {
    grep -rhE "Vault Doctor: (junk files inside vault|vault files that are no item)" "$logs" 2>/dev/null | wc -l
}

# ---- first start: the set-up; then quit from the icon's menu
first_run_to_depot
tray_menu "$first"
key Up Return
wait_exit "$first" 20

# ---- a start by the login item: tray only; the panel's unlock brings the repair question
damage ABCD
: >"$events"
login=$(start_app login zorvanenivello2://launchedAtLogin)
poll 60 "the login start shows no tray icon" icon_in_tray "$login"
[ "$(count_events '^shown (GateWindow|MainWindow) ')" = 0 ] || fail "the login start showed a window"
open_panel "$login"
xdotool type --delay 40 -- "$password"
key Return
wait_event '^unlocked$' 30 >/dev/null
answer_repair "$login" 40-tray-unlock-repair-question 41-tray-unlock-repair-complete
[ "$(checks)" -ge 1 ] || fail "the health check found nothing"
[ "$(count_events '^shown (GateWindow|MainWindow) ')" = 0 ] || fail "the tray unlock showed a window"
kill -0 "$login" 2>/dev/null || fail "the process ended"
tray_menu "$login"
key Up Return
wait_exit "$login" 20

# ---- an ordinary start: the gate's unlock brings the question too
damage EFGH
: >"$events"
third=$(start_app third)
gate=$(wait_event '^shown GateWindow ' 60 | awk '{print $3}')
focus "$gate"
type_text "$password"
key Return
wait_event '^unlocked$' 30 >/dev/null
wait_event '^shown MainWindow ' 30 >/dev/null
answer_repair "$third" 42-gate-unlock-repair-question 43-gate-unlock-repair-complete
kill -0 "$third" 2>/dev/null || fail "the process ended"
[ "$(checks)" -ge 3 ] || fail "the gate's unlock did not check the vault"
echo "unlock scenario passed"
