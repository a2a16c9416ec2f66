#!/usr/bin/env bash
# Starts a private X server and session bus for one end-to-end scenario with a fresh HOME.
# Usage: run.sh <nivello executable> <screenshot folder> [scenario file name, default scenario.sh]
set -euo pipefail

app=$1
shots=$2
scenario=${3:-scenario.sh}
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool import dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.sh installs it)" >&2; exit 1; }
done

rm -rf "$shots"
mkdir -p "$shots"
home=$(mktemp -d /tmp/nivello-e2e.XXXXXX)
xvfb=
trap '[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p "$home/Documents" "$home/.config" "$home/.local/share" "$home/.cache" "$home/runtime"
chmod 700 "$home/runtime"

export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export XDG_RUNTIME_DIR=$home/runtime
unset QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb
# Chromium finds no GPU under Xvfb: the test environment's concern only. Its sandbox, which refuses to run as
# root, is the program's own concern.
unset QTWEBENGINE_DISABLE_SANDBOX
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
export LIBGL_ALWAYS_SOFTWARE=1

# The X server takes the first free display itself and writes its number once it accepts connections
# (-displayfd): scenarios run side by side, and a number chosen before the server starts (xvfb-run -a) can be taken
# by another scenario's server meanwhile. E2E_SCREEN sets the screen (default 1280x800x24), e.g. a larger one for a
# run at scale 2.
Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN:-1280x800x24}" -nolisten tcp 3>"$home/display" 2>"$home/xvfb.log" &
xvfb=$!
deadline=$((SECONDS + 60))
until grep -q '^[0-9][0-9]*$' "$home/display" 2>/dev/null; do
    kill -0 "$xvfb" 2>/dev/null || { cat "$home/xvfb.log" >&2; echo "the X server did not start" >&2; exit 1; }
    [ $SECONDS -lt $deadline ] || { echo "the X server gave no display within 60s" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=:$(cat "$home/display")
dbus-run-session -- bash "$here/$scenario" "$app" "$shots"
