#!/usr/bin/env bash
# The running program with 1,000 and with 100,000 hidden one-file items: the real `nivello` in a private Xvfb (its
# own HOME per vault size, a session bus, trayer as the tray), input through the X test extension and repaints timed
# with X DAMAGE (bench/realprogram/realprogram_probe.c). The sizes take turns in every run; each run starts the
# program, unlocks at the gate and measures:
#   a  Return at the gate -> the depot window mapped, its first paint, and a click on a row answered (the click is
#      sent once the list has been calm for 50 ms after its first paint; its own wait is printed too)
#      and the seconds from the depot shown until the process is idle (under 5 % of a core for a second: the
#      background work an unlock starts has ended); the measures below wait for that
#   b  resident memory (VmRSS) with the depot shown, and while locked (3 s after a lock)
#   c  a click on a row -> the first repaint of the list (three clicks a run, on rows in turn)
#   d  Page Down, and one wheel step, over the list -> its repaint
#   e  a digit typed into the search field -> the filtered list's repaint; BackSpace -> the full list's
#   f  a click on the tray icon -> the panel's first paint (twice a run, closed with Escape; the first opening after
#      the unlock is printed apart too)
# Prints min / median of each at both sizes and their ratio, and the unlock's floor at 100,000 items from
# vault_bench (key derivation, the index read with plain SQLite, every value decrypted).
# Usage: realprogram.sh <build folder> [runs]   (default 3 runs)
# The filled vaults are kept in NIVELLO_REALPROGRAM_VAULTS (default ~/.cache/nivello-realprogram): filling 100,000
# items takes minutes; delete the folder after a change of the index format. NIVELLO_REALPROGRAM_SIZES="1000 100000"
# chooses the sizes (the first is the base of the ratios); NIVELLO_REALPROGRAM_FLOOR=0 leaves out the floor.
# Screenshots of the first run's depot and panel are left in the work folder it names.
set -euo pipefail

if [ -z "${NIVELLO_REALPROGRAM_BUS:-}" ]; then
    command -v dbus-run-session >/dev/null || { echo "missing dbus-run-session" >&2; exit 1; }
    exec dbus-run-session -- env NIVELLO_REALPROGRAM_BUS=1 bash "$0" "$@"
fi

build=$(cd "${1:?usage: realprogram.sh <build folder> [runs]}" && pwd)
runs=${2:-3}
app=$build/src/app/nivello
probe=$build/bench/realprogram_probe
filler=$build/bench/intake_bench
floor_bench=$build/bench/vault_bench
read -r -a sizes <<<"${NIVELLO_REALPROGRAM_SIZES:-1000 100000}"
cache=${NIVELLO_REALPROGRAM_VAULTS:-$HOME/.cache/nivello-realprogram}
password='bench password' # the filler's
for program in "$app" "$probe" "$filler"; do
    [ -x "$program" ] || { echo "missing $program (build the nivello, realprogram_probe and intake_bench targets)" >&2; exit 1; }
done
for tool in Xvfb xdotool xwininfo trayer import; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/nivello-realprogram.XXXXXX)
echo "work folder: $work" >&2
source "$(dirname "$0")/realprogram/lib.sh"

# ---- the vaults, filled once through the engine and kept: each in a home of its own as the primary vault
mkdir -p "$cache"
for size in "${sizes[@]}"; do
    home=$cache/home-$size
    vault=$home/.local/share/Zorvane/Nivello/.depot/default.qvault
    if [ ! -e "$vault" ]; then
        echo "filling a vault with $size items (kept in $cache) ..." >&2
        rm -rf "$home"
        mkdir -p "$(dirname "$vault")"
        QT_QPA_PLATFORM=offscreen "$filler" --make-vault "$vault.filling" "$size" "$home/Documents/Projects" >/dev/null
        mv "$vault.filling" "$vault"
    fi
    mkdir -p "$home/.config" "$home/.cache" "$home/runtime"
    chmod 700 "$home/runtime"
done

# ---- the X server, its tray
start_x
trayer --edge top --align right --widthtype request --height 32 --transparent false --tint 0x404040 \
    >"$work/trayer.log" 2>&1 &
pids+=($!)
tray=$(xdotool search --sync --onlyvisible --classname panel | head -n1)

record() { # size measure value...
    local size=$1 measure=$2
    shift 2
    for value in "$@"; do echo "$value" >>"$work/$measure.$size"; done
}

# One run at one size: start, unlock, the measures, lock, quit.
one_run() {
    local size=$1 run=$2
    local home=$cache/home-$size
    start_app "$app" "$home" "$work/app-$size-$run.log"
    local pid=$started
    local gate
    gate=$(window_of "$pid" 200 200)
    "$probe" quiet $(geometry "$gate")
    xdotool windowraise "$gate" windowfocus --sync "$gate"
    xdotool type --delay 30 -- "$password"

    # a: the depot's place is the one it was left at, known after the first unlock at this size
    local -a depot_geometry
    if [ -s "$work/depot.$size" ]; then
        read -r -a depot_geometry <"$work/depot.$size"
    else
        xdotool key Return
        local first
        first=$(window_of "$pid" 700 400)
        read -r -a depot_geometry < <(geometry "$first")
        echo "${depot_geometry[*]}" >"$work/depot.$size"
    fi
    local dx=${depot_geometry[0]} dy=${depot_geometry[1]} dw=${depot_geometry[2]} dh=${depot_geometry[3]}
    # The item table: right of the 185 px source list, under the 44 px title bar; rows of 40 px.
    local lx=$((dx + 190)) ly=$((dy + 48)) lw=$((dw - 200)) lh=$((dh - 60))
    local row_a=$((dy + 44 + 2 * 40 + 20)) row_b=$((dy + 44 + 3 * 40 + 20)) cx=$((dx + dw / 2))
    if [ "$run" != 0 ]; then
        local answer
        answer=$("$probe" answer 0xff0d $((dw - 20)) $((dh - 20)) "$cx" "$row_a" "$lx" "$ly" "$lw" "$lh")
        read -r mapped painted clicked answered <<<"$answer"
        record "$size" a_mapped "$mapped"
        record "$size" a_painted "$painted"
        record "$size" a_answered "$answered"
        record "$size" a_click "$(awk -v a="$answered" -v c="$clicked" 'BEGIN { printf "%.1f\n", a - c }')"
        [ "$run" = 1 ] && sleep 0.5 && import -window root "$work/answered-$size.png"
    fi
    local depot
    depot=$(window_of "$pid" 700 400)
    # What an unlock starts in the background (the vault's health check walks every item's folder) ends before
    # the lists are measured: the measures below are the lists' own.
    local unlocked_at=$SECONDS
    settle "$pid"
    [ "$run" != 0 ] && record "$size" a_settled $((SECONDS - unlocked_at))
    "$probe" quiet "$lx" "$ly" "$lw" "$lh"
    record "$size" b_depot "$(rss_kib "$pid")"
    [ "$run" = 1 ] && import -window root "$work/depot-$size.png"

    # c: rows in turn, starting with the one the unlock's click did not select
    local y
    for y in $row_b $row_a $row_b $row_a; do
        record "$size" c_click "$("$probe" click "$cx" "$y" 1 "$lx" "$ly" "$lw" "$lh")"
    done
    # d
    record "$size" d_pagedown "$("$probe" key 0xff56 "$lx" "$ly" "$lw" "$lh")"
    record "$size" d_wheel "$("$probe" click "$cx" "$row_b" 5 "$lx" "$ly" "$lw" "$lh")"
    # e: the search field lies in the title bar, left of the menu button at the right end
    xdotool mousemove $((dx + dw - 120)) $((dy + 22)) click 1
    record "$size" e_search "$("$probe" key 0x37 "$lx" "$ly" "$lw" "$lh")"
    record "$size" e_clear "$("$probe" key 0xff08 "$lx" "$ly" "$lw" "$lh")"
    # f: the panel's place is known after its first opening
    read -r tx ty tw th < <(geometry "$tray")
    local tix=$((tx + tw / 2)) tiy=$((ty + th / 2))
    if [ ! -s "$work/panel.$size" ]; then
        xdotool mousemove "$tix" "$tiy" click 1
        local panel
        panel=$(window_of "$pid" 200 200 "$depot")
        geometry "$panel" >"$work/panel.$size"
        "$probe" quiet $(cat "$work/panel.$size")
        xdotool key Escape
    fi
    local -a panel_geometry
    read -r -a panel_geometry <"$work/panel.$size"
    local i
    for i in 1 2; do
        xdotool windowraise "$tray"
        local opened
        opened=$("$probe" click "$tix" "$tiy" 1 "${panel_geometry[@]}")
        record "$size" f_panel "$opened"
        [ "$i" = 1 ] && record "$size" f_first "$opened"
        "$probe" quiet "${panel_geometry[@]}"
        [ "$run" = 1 ] && [ "$i" = 1 ] && import -window root "$work/panel-$size.png"
        xdotool key Escape
        sleep 0.3
    done

    # b while locked
    gate=$(lock_depot "$pid" "$depot")
    sleep 3
    record "$size" b_locked "$(rss_kib "$pid")"
    quit_at_gate "$pid" "$gate"
}

# The first turn at each size learns the windows' places (and warms the page cache); it is not counted.
for size in "${sizes[@]}"; do
    echo "warm-up at $size items ..." >&2
    one_run "$size" 0
    for f in "$work"/*."$size"; do
        case $f in */depot.* | */panel.*) ;; *) rm -f "$f" ;; esac
    done
done
for run in $(seq "$runs"); do
    for size in "${sizes[@]}"; do
        echo "run $run of $runs at $size items ..." >&2
        one_run "$size" "$run"
    done
done

stats() { # min and median of the numbers in a file ("timeout" counts as missing)
    grep -v timeout "$1" 2>/dev/null | sort -n | awk '{ v[NR] = $1 }
        END { if (!NR) { print "- -"; exit } m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
              printf "%.1f %.1f\n", v[1], m }'
}
small=${sizes[0]}
large=${sizes[-1]}
printf '%-34s %21s %21s %15s\n' "measure (min / median)" "$small items" "$large items" ratio
for measure in a_mapped a_painted a_answered a_click a_settled b_depot b_locked c_click d_pagedown d_wheel e_search e_clear f_panel f_first; do
    read -r s_min s_med < <(stats "$work/$measure.$small")
    read -r l_min l_med < <(stats "$work/$measure.$large")
    case $measure in
        a_mapped) label="a Return -> depot mapped (ms)" ;;
        a_painted) label="a Return -> depot painted (ms)" ;;
        a_answered) label="a Return -> a click answered (ms)" ;;
        a_click) label="a  of which the click's wait (ms)" ;;
        a_settled) label="a depot shown -> process idle (s)" ;;
        b_depot) label="b VmRSS, depot shown (MiB)" ;;
        b_locked) label="b VmRSS, locked (MiB)" ;;
        c_click) label="c row click -> repaint (ms)" ;;
        d_pagedown) label="d Page Down -> repaint (ms)" ;;
        d_wheel) label="d wheel step -> repaint (ms)" ;;
        e_search) label="e search key -> list (ms)" ;;
        e_clear) label="e search cleared -> list (ms)" ;;
        f_panel) label="f tray click -> panel (ms)" ;;
        f_first) label="f  the first after the unlock (ms)" ;;
    esac
    if [[ $measure == b_* ]] && [ "$s_min" != - ] && [ "$l_min" != - ]; then
        read -r s_min s_med l_min l_med < <(awk -v a="$s_min" -v b="$s_med" -v c="$l_min" -v d="$l_med" \
            'BEGIN { printf "%.0f %.0f %.0f %.0f\n", a / 1024, b / 1024, c / 1024, d / 1024 }')
    fi
    ratio=$(awk -v a="$s_min" -v b="$s_med" -v c="$l_min" -v d="$l_med" \
        'BEGIN { if (a == "-" || c == "-" || a == 0 || b == 0) print "-"; else printf "%.2f / %.2f\n", c / a, d / b }')
    printf '%-34s %10s / %-8s %10s / %-8s %15s\n' "$label" "$s_min" "$s_med" "$l_min" "$l_med" "$ratio"
done
read -r b_small _ < <(stats "$work/b_depot.$small")
read -r b_large _ < <(stats "$work/b_depot.$large")
[ "$b_small" != - ] && [ "$b_large" != - ] && awk -v a="$b_small" -v b="$b_large" -v n="$small" -v m="$large" \
    'BEGIN { printf "resident memory per item, depot shown: %.2f KiB\n", (b - a) / (m - n) }'
if [ "${NIVELLO_REALPROGRAM_FLOOR:-1}" != 0 ] && [ -x "$floor_bench" ]; then
    QT_QPA_PLATFORM=offscreen "$floor_bench" --benchmark_filter='BM_Floor/items:100000/' \
        --benchmark_out="$work/floor.json" --benchmark_out_format=json >/dev/null
    python3 - "$work/floor.json" <<'PY'
import json, sys
floor = json.load(open(sys.argv[1]))["benchmarks"][0]
print("unlock's floor at 100,000 items (vault_bench BM_Floor): %.0f ms" % (floor["real_time"]))
PY
fi
