#!/usr/bin/env bash
# A first run without the web engine: the program alone in a folder, without its web view module beside it. The
# set-up comes in a plain window; the password twice and "Create Vault" make the primary vault in Documents and
# open the depot window. The plain window again at twice the scale, in a fresh home.
# Usage (from run.sh, inside Xvfb and a session bus): scenario-noweb.sh <nivello executable> <screenshot folder>
set -euo pipefail

app=$1
shots=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

bare=$HOME/bare
mkdir -p "$bare"
cp "$app" "$bare/nivello"
app=$bare/nivello
password='Green-Meadow-58'
logs=$HOME/.local/share/Zorvane/Nivello/Logs
web_failures() {
    find "$logs" -type f -exec cat {} + 2>/dev/null | grep -c -F 'Failed to load web view: ' || true
}

# ---- the set-up in the plain window; the password field has the keyboard, Return in the second one creates
first=$(start_app first)
setup=$(wait_event '^shown SetupWindow ' 90 | awk '{print $3}')
focus "$setup"
shot 69-setup-without-web 0.5
xdotool type --delay 60 -- "$password"
key Tab
xdotool type --delay 60 -- "$password"
key Return
wait_event '^unlocked$' 60 >/dev/null
depot=$(wait_event '^shown MainWindow ' 60 | awk '{print $3}')
wait_viewable "$depot"
[ -d "$HOME/Documents/MyVault.qvault" ] || fail "no primary vault in Documents"
[ "$(web_failures)" = 1 ] || fail "not one line about the pages: $(web_failures)"
shot 69b-depot-after-plain-setup 1
focus "$depot"
key ctrl+q
wait_exit "$first" 30

# ---- twice the scale, a fresh home
rm -rf "$HOME/Documents/MyVault.qvault" "$HOME/.config"/* "$HOME/.local/share"/* "$HOME/.cache"/*
: >"$events"
second=$(QT_SCALE_FACTOR=2 start_app second)
setup=$(wait_event '^shown SetupWindow ' 90 | awk '{print $3}')
focus "$setup"
shot 69-setup-without-web-2x 0.5
kill "$second"
wait_exit "$second"
echo "first run without the web engine passed"
