# shellcheck shell=bash disable=SC2154
# Helpers for the scenarios in GNOME Shell, sourced after lib.sh and lib-sway.sh: a headless GNOME Shell of the
# scenario's own with the AppIndicator extension as its tray, and a small extension of the test's that puts the
# Shell in its unsafe mode so that its Eval answers (gnome_shell.py). The window, input and shot helpers of
# lib-sway.sh get the same use here: sway_windows and window_line list the Shell's windows (ids are the Shell's
# stable window numbers, rising like sway's), the pointer and the keyboard are Clutter's virtual devices inside the
# Shell, and the pictures come from the Shell's Screenshot service. GNOME offers no wlroots protocols (no virtual
# keyboard for wtype, no screen copy for grim).

gnome=("$py" "$(dirname "${BASH_SOURCE[0]}")/gnome_shell.py")
shell_pid=

fail() {
    echo "FAILED: $*" >&2
    echo "--- events" >&2
    cat "$events" >&2
    for f in "$shots"/app-*.log "$shots"/gnome-shell.log; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
    done
    if [ -n "$shell_pid" ]; then
        "${gnome[@]}" shot "$shots/failure.png" 2>/dev/null || true
        echo "--- the tray: $("${gnome[@]}" eval 'Object.keys(imports.ui.main.panel.statusArea).join(" ")' 2>&1)" >&2
        gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
            --method org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierWatcher >&2 || true
    fi
    cp -r "$HOME/.local/share/Zorvane/Nivello/Logs" "$shots/logs" 2>/dev/null || true
    exit 1
}

# Starts GNOME Shell headless on one virtual monitor of `size` ("1280x800") at `scale` (1 or 2), without Xwayland,
# with the AppIndicator extension and the test's own; its overview (where the Shell starts) closed and its
# notification banners off. The Shell asks the system bus for logind and more: a private bus stands in for it, where
# every such service is simply missing, as the Shell allows.
gnome_start() {
    local size=$1 scale=${2:-1}
    local ext=$HOME/.local/share/gnome-shell/extensions/nivello-test@nivello.test
    mkdir -p "$ext"
    cat >"$ext/metadata.json" <<'EOF'
{ "uuid": "nivello-test@nivello.test", "name": "Nivello test", "description": "Opens the Shell's Eval to a test", "shell-version": ["43"] }
EOF
    cat >"$ext/extension.js" <<'EOF'
function init() {
    return {
        enable() { global.context.unsafe_mode = true; },
        disable() {},
    };
}
EOF
    gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com', 'nivello-test@nivello.test']"
    gsettings set org.gnome.desktop.notifications show-banners false
    if [ -z "${DBUS_SYSTEM_BUS_ADDRESS:-}" ]; then
        dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/system-bus" >/dev/null 2>&1 &
        pids+=($!)
        poll 10 "no private system bus" test -S "$XDG_RUNTIME_DIR/system-bus"
        export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system-bus
    fi
    unset WAYLAND_DISPLAY
    gnome-shell --headless --wayland --no-x11 --virtual-monitor "$size" >>"$shots/gnome-shell.log" 2>&1 &
    shell_pid=$!
    pids+=("$shell_pid")
    poll 60 "GNOME Shell's Eval does not answer" shell_ready
    export WAYLAND_DISPLAY=wayland-0
    [ "$scale" = 1 ] || set_monitor_scale "$scale"
    poll 30 "the AppIndicator extension holds no StatusNotifierWatcher" bus_has_name org.kde.StatusNotifierWatcher
    # Qt decides once per process, at its first tray icon, whether a StatusNotifierItem host is there: the program
    # starts only once the extension has registered itself as the host.
    poll 30 "the AppIndicator extension registered no host" tray_host_registered
}

tray_host_registered() {
    gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered \
        2>/dev/null | grep -q true
}

shell_ready() { "${gnome[@]}" ready 2>/dev/null; }

# The one monitor at `scale`, as the display settings would apply it (for this session only).
set_monitor_scale() {
    local scale=$1 state serial connector mode
    state=$(gdbus call --session --dest org.gnome.Mutter.DisplayConfig --object-path /org/gnome/Mutter/DisplayConfig \
        --method org.gnome.Mutter.DisplayConfig.GetCurrentState) || fail "no display configuration"
    serial=$(sed -E 's/^\(uint32 ([0-9]+),.*/\1/' <<<"$state")
    connector=$(grep -oE "\(\('[^']+'" <<<"$state" | head -n1 | tr -d "('")
    mode=$(grep -oE "\[\('[^']+'" <<<"$state" | head -n1 | tr -d "[('")
    gdbus call --session --dest org.gnome.Mutter.DisplayConfig --object-path /org/gnome/Mutter/DisplayConfig \
        --method org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig "$serial" 1 \
        "[(0, 0, $scale.0, 0, true, [('$connector', '$mode', @a{sv} {})])]" '@a{sv} {}' >/dev/null ||
        fail "the monitor did not take scale $scale"
    poll 10 "the Shell is not at scale $scale" shell_has_scale "$scale"
}

shell_has_scale() { [ "$("${gnome[@]}" scale)" = "$1" ]; }

# The Shell's windows of the process, as lib-sway.sh's window helpers read them.
sway_windows() {
    "${gnome[@]}" windows "$1"
}

window_line() {
    "${gnome[@]}" window "$1"
}

focus() {
    local id=$1
    poll 30 "the window $id is not on the monitor" window_visible "$id"
    "${gnome[@]}" focus "$id" || fail "the Shell did not activate the window $id"
    poll 10 "the window $id did not take the keyboard" window_focused "$id"
}

pointer_to() {
    "${gnome[@]}" move "$1" "$2" || fail "the pointer did not move"
}

# A click (or `count` clicks in a row: 2 is a double click) of the button (1 left, 2 middle, 3 right).
pointer_click() {
    "${gnome[@]}" click "${1:-1}" "${2:-1}" || fail "the pointer did not click"
}

drag_in() {
    local id=$1 from_x=$2 from_y=$3 dx=$4 dy=$5 x y w h step
    read -r x y w h < <(geometry "$id")
    pointer_to $((x + from_x)) $((y + from_y))
    "${gnome[@]}" press 1
    for step in 1 2 3 4; do
        pointer_to $((x + from_x + dx * step / 4)) $((y + from_y + dy * step / 4))
    done
    "${gnome[@]}" release 1
}

key() {
    "${gnome[@]}" keys "$@" || fail "the virtual keyboard did not press $*"
}

type_text() {
    "${gnome[@]}" type "$1" || fail "the virtual keyboard did not type"
}

# A screenshot of the whole monitor (lib-sway.sh's still_shot), after fewer tries: each capture costs the Shell a
# frame and a PNG.
shot() { still_shot "$1" 8 "${gnome[@]}" shot; }

# The AppIndicator icon in the top bar: "x y width height", or nothing while it is not there.
tray_icon() {
    "${gnome[@]}" tray
}
tray_icon_shown() { [ -n "$(tray_icon)" ]; }

# The item of the open top-bar menu labelled `label`: "x y width height", or nothing.
menu_item() {
    local x y w h label
    while read -r x y w h label; do
        [ "$label" = "$1" ] && { echo "$x $y $w $h"; return 0; }
    done < <("${gnome[@]}" menu)
}
menu_has_item() { [ -n "$(menu_item "$1")" ]; }
