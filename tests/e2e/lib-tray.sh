# shellcheck shell=bash disable=SC2154,SC2034
# Helpers for the X11 scenarios beside a real system tray (trayer), sourced after lib.sh: starts the tray, whose one
# icon is the program's, so a click in the tray's window hits it.

command -v trayer >/dev/null || { echo "missing trayer (scripts/packages.sh installs it)" >&2; exit 1; }

trayer --edge top --align right --widthtype request --height 32 --transparent false --tint 0x404040 >"$shots/trayer.log" 2>&1 &
pids+=($!)
# trayer's panel window (class "trayer", instance "panel") holds the icons.
tray=$(xdotool search --sync --onlyvisible --classname panel | head -n1)
[ -n "$tray" ] || fail "trayer shows no window"

# Whether the tray holds the icon of the process `$1`: a window of it, embedded in the tray and on screen.
icon_in_tray() {
    local tree w
    tree=$(xwininfo -tree -id "$tray" 2>/dev/null) || return 1
    for w in $(xdotool search --pid "$1" 2>/dev/null); do
        grep -q "$(printf '0x%x ' "$w")" <<<"$tree" && viewable "$w" && return 0
    done
    return 1
}

# A click with the button `$2` on the icon of the process `$1` (the tray raised: no window manager keeps it on top).
click_icon() {
    poll 30 "the icon of $1 is not in the tray" icon_in_tray "$1"
    xdotool windowraise "$tray"
    eval "$(xdotool getwindowgeometry --shell "$tray")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click "$2"
}

# A click with the button `$2` on the icon of the process `$1`; prints the id of the window the trace names `$3` once
# that window is on screen.
click_icon_for() {
    local shown window
    shown=$(count_events "^shown $3 ")
    click_icon "$1" "$2"
    window=$(wait_count "^shown $3 " $((shown + 1)) 20 | awk '{print $3}')
    wait_viewable "$window"
    echo "$window"
}

# The icon's context menu, from a right click on the icon of the process `$1`; sets `tray_menu_window`.
tray_menu() {
    tray_menu_window=$(click_icon_for "$1" 3 TrayMenu)
}

# A left click on the icon of the process `$1` opens the panel under it; sets `panel` once the panel is on screen
# with the keyboard.
open_panel() {
    panel=$(click_icon_for "$1" 1 MenuAppWindow)
    poll 20 "the panel did not take the keyboard" has_keyboard "$panel"
}
