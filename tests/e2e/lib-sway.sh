# shellcheck shell=bash disable=SC2154
# Helpers for the scenarios on Wayland, sourced after lib.sh: a headless sway of the scenario's own, windows found in
# its tree, the pointer moved and pressed through a virtual pointer, keys typed through wtype's virtual keyboard and
# screenshots by grim. The key, click, focus and shot helpers of lib.sh are replaced by ones with the same use.

# Debian's interpreter, which has the D-Bus and GObject bindings the helpers use.
py=/usr/bin/python3
[ -x "$py" ] || py=python3

sway_dir=
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done; [ -z "$sway_dir" ] || rm -rf "$sway_dir"' EXIT

fail() {
    echo "FAILED: $*" >&2
    echo "--- events" >&2
    cat "$events" >&2
    for f in "$shots"/app-*.log "$shots"/sway.log; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
    done
    [ -z "${WAYLAND_DISPLAY:-}" ] || grim "$shots/failure.png" 2>/dev/null || true
    [ -z "${SWAYSOCK:-}" ] || swaymsg -t get_tree >"$shots/failure-tree.json" 2>/dev/null || true
    cp -r "$HOME/.local/share/Zorvane/Nivello/Logs" "$shots/logs" 2>/dev/null || true
    exit 1
}

at_least_events() { [ "$(count_events "$1")" -ge "$2" ]; }

# Types the password into the focused gate and presses Return until the unlock count reaches `count`: a key that
# reaches the gate before its field has taken the keyboard is lost, and the wrong password it leaves is refused;
# the field is then emptied and the password typed again.
unlock_at_gate() {
    local gate=$1 count=$2 attempt
    for attempt in 1 2 3; do
        if [ "$attempt" != 1 ]; then
            # A gate that went meanwhile is unlocking.
            window_visible "$gate" || { wait_count '^unlocked$' "$count" 60 >/dev/null; return 0; }
            echo "the gate did not unlock; typing the password again" >&2
            focus "$gate"
            key ctrl+a BackSpace
        fi
        type_text "$password"
        key Return
        within 30 at_least_events '^unlocked$' "$count" && return 0
    done
    fail "fewer than $count events matching '^unlocked\$' after three tries at the gate"
}

# Starts sway without a display (its headless back-end, no input devices: the seat's own pointer and wtype's virtual
# keyboard are the input) on one 1280x800 output; every window floats, as on a desktop with a stacking window
# manager. sway refuses to run as root, so as root it runs as "nobody" in a runtime folder of its own; the clients
# reach it by the socket's full path.
sway_start() {
    sway_dir=$(mktemp -d /tmp/nivello-sway.XXXXXX)
    cat >"$sway_dir/config" <<'EOF'
output HEADLESS-1 resolution 1280x800 position 0 0
xwayland disable
default_border none
default_floating_border none
focus_follows_mouse no
for_window [app_id=".*"] floating enable
EOF
    chmod 0644 "$sway_dir/config"
    local as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        chown 65534:65534 "$sway_dir"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    chmod 0700 "$sway_dir"
    local renderer=()
    # Without a render node wlroots draws in software.
    compgen -G '/dev/dri/renderD*' >/dev/null || renderer=(WLR_RENDERER=pixman)
    env -i PATH="$PATH" HOME="$sway_dir" XDG_RUNTIME_DIR="$sway_dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
        "${renderer[@]}" "${as_user[@]}" sway -c "$sway_dir/config" >"$shots/sway.log" 2>&1 &
    pids+=($!)
    poll 30 "sway made no sockets" compgen -G "$sway_dir/sway-ipc.*.sock" >/dev/null
    poll 30 "sway made no Wayland socket" compgen -G "$sway_dir/wayland-[0-9]" >/dev/null
    SWAYSOCK=$(compgen -G "$sway_dir/sway-ipc.*.sock" | head -n1)
    WAYLAND_DISPLAY=$(compgen -G "$sway_dir/wayland-[0-9]" | head -n1)
    export SWAYSOCK WAYLAND_DISPLAY
    poll 30 "sway does not answer" swaymsg -q -t get_outputs
    # A seat without a pointer device offers its clients no pointer: a virtual pointer, driven through a pipe, is
    # the pointer of the run (the seat's own cursor commands warp without the motion a drag needs).
    pointer_pipe=$sway_dir/pointer
    pointer_acks=$HOME/pointer-acks.log
    mkfifo "$pointer_pipe"
    : >"$pointer_acks"
    "$py" "$(dirname "${BASH_SOURCE[0]}")/virtual_pointer.py" 1280 800 "$pointer_acks" <"$pointer_pipe" \
        >"$shots/virtual-pointer.log" 2>&1 &
    pids+=($!)
    exec {pointer_fd}>"$pointer_pipe"
    pointer_sent=0
    poll 30 "the virtual pointer did not start" grep -q '^ready$' "$pointer_acks"
    poll 30 "the seat has no pointer" seat_has_pointer
}

# Sends one command to the virtual pointer and waits until the compositor has it.
pointer_command() {
    echo "$*" >&"$pointer_fd"
    pointer_sent=$((pointer_sent + 1))
    poll 20 "the virtual pointer did not carry out '$*'" grep -q "^done $pointer_sent\$" "$pointer_acks"
}

seat_has_pointer() {
    swaymsg -t get_seats | "$py" -c 'import json,sys; sys.exit(0 if json.load(sys.stdin)[0]["capabilities"] & 1 else 1)'
}

# The output at `scale` (1 or 2), its layout kept at 1280x800 so that windows keep their places.
set_output_scale() {
    local scale=$1
    swaymsg -q output HEADLESS-1 resolution $((1280 * scale))x$((800 * scale)) scale "$scale" ||
        fail "the output did not take scale $scale"
    poll 10 "the output is not at scale $scale" output_has_scale "$scale"
}

output_has_scale() {
    swaymsg -t get_outputs | "$py" -c 'import json,sys; o=json.load(sys.stdin)[0]; sys.exit(0 if o["scale"]==float(sys.argv[1]) else 1)' "$1"
}

# A Secret Service for the session: gnome-keyring with its login keyring made and unlocked with a known password.
keyring_start() {
    printf '%s' 'session-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$shots/keyring.log" 2>&1 &
    pids+=($!)
    poll 30 "no Secret Service on the session bus" bus_has_name org.freedesktop.secrets
}

bus_has_name() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

# A tray host: waybar's tray module, a bar along the top of the output, holding the StatusNotifierWatcher.
waybar_start() {
    cat >"$HOME/waybar.json" <<'EOF'
{ "layer": "top", "position": "top", "height": 30, "modules-right": ["tray"], "tray": { "icon-size": 22, "spacing": 4 } }
EOF
    cat >"$HOME/waybar.css" <<'EOF'
* { border: none; border-radius: 0; min-height: 0; }
window#waybar { background: #2b2b2b; }
#tray { padding: 0 4px; }
EOF
    # The place of each menu it pops up, as the compositor configures it, from the client library's own trace.
    waybar_popups=$HOME/waybar-popups.log
    : >"$waybar_popups"
    WAYLAND_DEBUG=client waybar -c "$HOME/waybar.json" -s "$HOME/waybar.css" >"$shots/waybar.log" \
        2> >(grep --line-buffered -E 'xdg_popup@[0-9]+\.configure\(' >"$waybar_popups") &
    pids+=($!)
    poll 30 "waybar holds no StatusNotifierWatcher" bus_has_name org.kde.StatusNotifierWatcher
}

# The number of menus waybar has popped up so far.
waybar_popup_count() {
    wc -l <"$waybar_popups"
}

# "x y width height" of the newest menu waybar popped up, in the layout's pixels: the compositor's configure event
# gives its place relative to the bar, which lies at the output's top left.
waybar_popup() {
    tail -n1 "$waybar_popups" | sed -E 's/.*configure\((-?[0-9]+), (-?[0-9]+), ([0-9]+), ([0-9]+)\).*/\1 \2 \3 \4/'
}

# Picks the last entry of the menu waybar shows at "x y width height": the pointer walks up from the menu's
# lower edge until an entry lights up under it (the picture of the menu changes from the one taken with the pointer
# away), then clicks a little above that point, inside the entry.
pick_last_menu_entry() {
    local x=$1 y=$2 w=$3 h=$4 at
    grim -g "$x,$y ${w}x$h" -t ppm "$HOME/menu-idle.ppm" || fail "no picture of the menu"
    for ((at = y + h - 2; at > y; at -= 3)); do
        pointer_to $((x + w / 2)) "$at"
        if within 2 menu_lit "$x" "$y" "$w" "$h"; then
            pointer_to $((x + w / 2)) $((at - 4))
            pointer_click 1
            return 0
        fi
    done
    fail "no entry of the menu lit up under the pointer"
}

menu_lit() {
    grim -g "$1,$2 ${3}x$4" -t ppm "$HOME/menu-now.ppm" && ! cmp -s "$HOME/menu-now.ppm" "$HOME/menu-idle.ppm"
}

# Lines "id x y width height focused title" for each window of the process that is on the output, its content's
# place in the layout's pixels, newest last.
sway_windows() {
    swaymsg -t get_tree | "$py" -c '
import json, sys
pid = int(sys.argv[1])
def walk(node):
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield child
        yield from walk(child)
found = []
for n in walk(json.load(sys.stdin)):
    if n.get("pid") == pid and n.get("visible") and n.get("type") in ("con", "floating_con"):
        r, w = n["rect"], n["window_rect"]
        found.append((n["id"], r["x"] + w["x"], r["y"] + w["y"], w["width"], w["height"], int(n["focused"]), n.get("name") or ""))
for f in sorted(found):
    print(*f)
' "$1"
}

# The line of the window `id` (as sway_windows prints it), or nothing when it is not on the output.
window_line() {
    swaymsg -t get_tree | "$py" -c '
import json, sys
wanted = int(sys.argv[1])
def walk(node):
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield child
        yield from walk(child)
for n in walk(json.load(sys.stdin)):
    if n["id"] == wanted and n.get("visible"):
        r, w = n["rect"], n["window_rect"]
        print(n["id"], r["x"] + w["x"], r["y"] + w["y"], w["width"], w["height"], int(n["focused"]), n.get("name") or "")
' "$1"
}

# Waits until the process shows exactly `count` windows; prints the newest one's id.
wait_windows() {
    local pid=$1 count=$2 seconds=${3:-60}
    local deadline=$((SECONDS + seconds)) lines
    while [ $SECONDS -lt $deadline ]; do
        lines=$(sway_windows "$pid")
        if [ -n "$lines" ] && [ "$(wc -l <<<"$lines")" -eq "$count" ]; then
            tail -n1 <<<"$lines" | awk '{print $1}'
            return 0
        fi
        sleep 0.2
    done
    fail "the process $pid did not show $count window(s) within ${seconds}s: $(sway_windows "$pid" | tr '\n' ';')"
}

# Waits until the process shows one window only, newer than the window `after`, besides the flip's own window (the
# gate's flip between two windows is drawn in a window as wide as the output, `output_width` in the windows' own
# measure); prints its id: the window a flip ends on.
wait_sole_window() {
    local pid=$1 after=$2 seconds=${3:-60}
    local deadline=$((SECONDS + seconds)) lines
    while [ $SECONDS -lt $deadline ]; do
        lines=$(sway_windows "$pid" | awk -v wide="${output_width:-1280}" '$4 < wide')
        if [ "$(wc -l <<<"$lines")" -eq 1 ] && [ "$(awk '{print $1}' <<<"$lines")" -gt "$after" ] 2>/dev/null; then
            awk '{print $1}' <<<"$lines"
            return 0
        fi
        sleep 0.2
    done
    fail "the process $pid did not come to one new window within ${seconds}s: $(sway_windows "$pid" | tr '\n' ';')"
}

# Waits until the process shows a window newer than the window `after` (0: any) whose title matches the extended
# pattern; prints its id.
wait_new_window() {
    local pid=$1 after=$2 pattern=${3:-.} seconds=${4:-60}
    local deadline=$((SECONDS + seconds)) id
    while [ $SECONDS -lt $deadline ]; do
        id=$(sway_windows "$pid" | awk -v after="$after" '$1 > after' | cut -d' ' -f1,7- | grep -E " ($pattern)\$" |
            tail -n1 | awk '{print $1}')
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    fail "no new window of $pid titled '$pattern' within ${seconds}s: $(sway_windows "$pid" | tr '\n' ';')"
}

# The window's place and size: "x y width height".
geometry() {
    local line
    line=$(window_line "$1")
    [ -n "$line" ] || fail "the window $1 is not on the output"
    awk '{print $2, $3, $4, $5}' <<<"$line"
}

# Gives the window the keyboard.
focus() {
    local id=$1
    poll 30 "the window $id is not on the output" window_visible "$id"
    swaymsg -q "[con_id=$id] focus" || fail "sway did not focus the window $id"
    poll 10 "the window $id did not take the keyboard" window_focused "$id"
}

window_visible() { [ -n "$(window_line "$1")" ]; }
window_focused() { window_line "$1" | awk '{exit !($6 == 1)}'; }

pointer_to() {
    pointer_command abs "$1" "$2"
}

# A press and release of the button (1 left, 3 right) where the pointer is.
pointer_click() {
    pointer_command press "${1:-1}"
    pointer_command release "${1:-1}"
}

# A click at a point of a window, in the window's own pixels; the button is 1 unless given.
click_in() {
    local x y w h
    read -r x y w h < <(geometry "$1")
    pointer_to $((x + $2)) $((y + $3))
    pointer_click "${4:-1}"
}

# Presses the button at a point of the window, moves the pointer by dx,dy in a few steps and lets go there.
drag_in() {
    local id=$1 from_x=$2 from_y=$3 dx=$4 dy=$5 x y w h step
    read -r x y w h < <(geometry "$id")
    pointer_to $((x + from_x)) $((y + from_y))
    pointer_command press 1
    for step in 1 2 3 4; do
        pointer_to $((x + from_x + dx * step / 4)) $((y + from_y + dy * step / 4))
    done
    pointer_command release 1
}

# One or more key presses, each like xdotool's: "Return", "ctrl+l", "super+ctrl+h"; typed by one virtual keyboard,
# after a pause for its keymap to reach the focused program.
key() {
    local combo part args=(-s 150)
    for combo in "$@"; do
        local mods=() parts=()
        IFS=+ read -r -a parts <<<"$combo"
        for part in "${parts[@]:0:${#parts[@]}-1}"; do
            case $part in
                ctrl) mods+=(ctrl) ;;
                alt) mods+=(alt) ;;
                shift) mods+=(shift) ;;
                super) mods+=(logo) ;;
                *) fail "no modifier $part in $combo" ;;
            esac
        done
        for part in "${mods[@]}"; do args+=(-M "$part"); done
        args+=(-k "${parts[-1]}")
        for part in "${mods[@]}"; do args+=(-m "$part"); done
        args+=(-s 60)
    done
    wtype "${args[@]}" || fail "wtype did not press $*"
}

type_text() {
    wtype -s 150 -d 30 -- "$1" || fail "wtype did not type"
}

# A screenshot once the picture stands still (two captures in a row alike), else the last of `tries` captures.
# The capture command gets the file to write as its last argument.
still_shot() {
    local name=$1 tries=$2 file=$shots/$1.png try
    shift 2
    "$@" "$file.prev" || fail "screenshot $name"
    for try in $(seq "$tries"); do
        sleep 0.25
        "$@" "$file" || fail "screenshot $name"
        cmp -s "$file" "$file.prev" && break
        mv "$file" "$file.prev"
    done
    [ -e "$file" ] || mv "$file.prev" "$file" # never still: the last picture
    rm -f "$file.prev"
    echo "screenshot: $file"
}

# A screenshot of the whole output.
shot() { still_shot "$1" 40 grim; }

# The first start to the keyring question: the tutorial's pages to the set-up (lib.sh's walk, with this session's
# focus, click and keys), the master password twice and "Create Vault". Sets `first`, `tutorial` and `question`;
# screenshots <prefix>01-tutorial and <prefix>02-set-up-filled.
setup_to_keyring_question() {
    local prefix=$1
    first=$(start_app first)
    wait_event '^shown TutorialWindow ' 120 >/dev/null
    tutorial=$(wait_windows "$first" 1 60)
    wait_event '^tutorial loaded$' 120 >/dev/null
    shot "${prefix}01-tutorial"
    tutorial_to_setup "$tutorial"
    click_in "$tutorial" 297 226
    type_text "$password"
    key Tab
    type_text "$password"
    shot "${prefix}02-set-up-filled"
    key Return
    wait_event '^shown Alert ' 60 >/dev/null
    question=$(wait_new_window "$first" "$tutorial" 'Nivello' 30)
}
