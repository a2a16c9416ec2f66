#!/usr/bin/env bash
# Starts a private X server and session bus for one end-to-end scenario with a fresh HOME.
# Usage: run.sh <nivello executable> <screenshot folder> [scenario file name, default scenario.sh]
set -euo pipefail

app=$1
shots=$2
scenario=${3:-scenario.sh}
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xdotool import dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.sh installs it)" >&2; exit 1; }
done

rm -rf "$shots"
mkdir -p "$shots"
home=$(mktemp -d /tmp/nivello-e2e.XXXXXX)
trap 'rm -rf "$home"' EXIT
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

# E2E_SCREEN sets the screen (default 1280x800x24), e.g. a larger one for a run at scale 2.
xvfb-run -a -s "-screen 0 ${E2E_SCREEN:-1280x800x24} -nolisten tcp" \
    dbus-run-session -- bash "$here/$scenario" "$app" "$shots"
