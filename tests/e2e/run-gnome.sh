#!/usr/bin/env bash
# Starts a private session bus for one end-to-end scenario in GNOME Shell with a fresh HOME; the scenario starts the
# Shell itself (lib-gnome.sh). Usage: run-gnome.sh <nivello executable> <screenshot folder> [scenario file name]
set -euo pipefail

app=$1
shots=$2
scenario=${3:-scenario-gnome.sh}
here=$(cd "$(dirname "$0")" && pwd)
for tool in gnome-shell gsettings gdbus dbus-run-session dbus-daemon gnome-keyring-daemon secret-tool; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.sh installs it)" >&2; exit 1; }
done
[ -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ] ||
    { echo "missing the AppIndicator extension (gnome-shell-extension-appindicator)" >&2; exit 1; }

rm -rf "$shots"
mkdir -p "$shots"
home=$(mktemp -d /tmp/nivello-gnome.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Documents" "$home/.config" "$home/.local/share" "$home/.cache" "$home/runtime"
chmod 700 "$home/runtime"

# Everything the session bus starts (dconf, the keyring) reads this HOME: it is set before the bus.
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export XDG_RUNTIME_DIR=$home/runtime
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM QT_SCALE_FACTOR DBUS_SYSTEM_BUS_ADDRESS
export QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
unset QTWEBENGINE_DISABLE_SANDBOX
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
export LIBGL_ALWAYS_SOFTWARE=1

dbus-run-session -- bash "$here/$scenario" "$app" "$shots"
