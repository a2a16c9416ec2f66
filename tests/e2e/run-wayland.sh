#!/usr/bin/env bash
# Starts a private session bus for one end-to-end scenario on Wayland with a fresh HOME; the scenario starts its
# own compositor (lib-sway.sh). Usage: run-wayland.sh <nivello executable> <screenshot folder> [scenario file name]
set -euo pipefail

app=$1
shots=$2
scenario=${3:-scenario-wayland.sh}
here=$(cd "$(dirname "$0")" && pwd)
for tool in sway swaymsg wtype grim waybar dbus-run-session gnome-keyring-daemon secret-tool gdbus; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.sh installs it)" >&2; exit 1; }
done

rm -rf "$shots"
mkdir -p "$shots"
home=$(mktemp -d /tmp/nivello-wl.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Documents" "$home/.config" "$home/.local/share" "$home/.cache" "$home/runtime"
chmod 700 "$home/runtime"

export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export XDG_RUNTIME_DIR=$home/runtime
# Nothing of an X server reaches the run: every window goes through the compositor.
unset DISPLAY QT_QPA_PLATFORM QT_SCALE_FACTOR
export QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
unset QTWEBENGINE_DISABLE_SANDBOX
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
export LIBGL_ALWAYS_SOFTWARE=1

dbus-run-session -- bash "$here/$scenario" "$app" "$shots"
