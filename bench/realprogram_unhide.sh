#!/usr/bin/env bash
# Unhiding many items at once in the running program, beside unhiding one item of the same files: the real
# `nivello` in a private Xvfb with a session bus, driven through the X test extension (bench/realprogram).
#   many  100 files of 4 KiB, each its own item
#   one   one folder holding the same 100 files, one item
# Each set lives in a home of its own, its vault made empty by the engine (intake_bench) and its files hidden once
# by handing them to the running program, as a second start does. Every run, the sets in turn: start, unlock at
# the gate, wait until the process is idle, "Unhide All" from the depot's primary menu, then "Hide All" to hide
# them again, lock, quit. The unhide is timed from the Return that chooses it (realprogram_probe until) to
#   back   every item at its origin (each file of "many", the folder of "one")
#   shown  the item table's last repaint after that, before it stayed calm for 300 ms: the lists show the result
#          (this holds the switches' and the activity strip's animations, about half a second for either set)
# Prints min / median of both per file, and the ratios run by run: many / one (target <= 1.5).
# With a peer build (another version's nivello) its runs take turns with this build's in every run, on homes of
# their own.
# Usage: realprogram_unhide.sh <build folder> [runs] [peer build folder]   (default 3 runs)
set -euo pipefail

if [ -z "${NIVELLO_REALPROGRAM_BUS:-}" ]; then
    command -v dbus-run-session >/dev/null || { echo "missing dbus-run-session" >&2; exit 1; }
    exec dbus-run-session -- env NIVELLO_REALPROGRAM_BUS=1 bash "$0" "$@"
fi

build=$(cd "${1:?usage: realprogram_unhide.sh <build folder> [runs] [peer build folder]}" && pwd)
runs=${2:-3}
peer=${3:+$(cd "$3" && pwd)}
probe=$build/bench/realprogram_probe
filler=$build/bench/intake_bench
password='bench password' # the filler's
builds=("this:$build/src/app/nivello")
[ -z "$peer" ] || builds+=("peer:$peer/src/app/nivello")
for program in "$probe" "$filler" "${builds[@]#*:}"; do
    [ -x "$program" ] || { echo "missing $program (build the nivello, realprogram_probe and intake_bench targets)" >&2; exit 1; }
done
for tool in Xvfb xdotool xwininfo; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/nivello-realprogram-unhide.XXXXXX)
echo "work folder: $work" >&2
source "$(dirname "$0")/realprogram/lib.sh"
start_x

# ---- the sets' files, the same bytes in both
python3 - "$work/files" <<'PY'
import os, sys
os.makedirs(sys.argv[1])
for f in range(100):
    with open(os.path.join(sys.argv[1], "file%03d.dat" % f), "wb") as out:
        out.write(os.urandom(4096))
PY

# Where a home's items lie when visible (the paths the probe waits for).
origins() { # home set
    if [ "$2" = many ]; then
        for f in "$work"/files/*; do echo "$1/Files/$(basename "$f")"; done
    else
        echo "$1/Files/Folder"
    fi
}

gone() { # home set: true once no item is at its origin
    local path
    while read -r path; do [ -e "$path" ] && return 1; done < <(origins "$@")
    return 0
}

wait_gone() { # home set
    local deadline=$((SECONDS + 120))
    until gone "$@"; do
        [ $SECONDS -lt $deadline ] || { echo "the items of $1 were not hidden" >&2; exit 1; }
        sleep 0.1
    done
}

# The gate's password typed and Return; waits for the depot and prints its id.
unlock() { # pid
    local gate
    gate=$(window_of "$1" 200 200)
    "$probe" quiet $(geometry "$gate")
    xdotool windowraise "$gate" windowfocus --sync "$gate"
    xdotool type --delay 30 -- "$password"
    xdotool key Return
    window_of "$1" 700 400
}

# The depot's primary menu (its button at the right end of the title bar: 10 px from the edge, 28 x 24, 10 px
# down) opened, and its command `steps` down from the top chosen: 1 "Hide All", 2 "Unhide All". With a probe
# command, the Return is the probe's.
menu_command() { # depot steps [probe arguments...]
    local depot=$1 steps=$2 x y w h i
    shift 2
    read -r x y w h < <(geometry "$depot")
    xdotool windowraise "$depot" windowfocus --sync "$depot"
    xdotool mousemove $((x + w - 24)) $((y + 22)) click 1
    "$probe" quiet "$x" "$y" "$w" "$h"
    for ((i = 0; i < steps; i++)); do xdotool key Down; done
    if [ $# -gt 0 ]; then
        "$probe" until 0xff0d "$@"
    else
        xdotool key Return
    fi
}

# ---- each home: an empty vault, the set's files hidden once through the running program
for entry in "${builds[@]}"; do
    who=${entry%%:*} app=${entry#*:}
    for set in many one; do
        home=$work/home-$who-$set
        vault=$home/.local/share/Zorvane/Nivello/.depot/default.qvault
        mkdir -p "$(dirname "$vault")" "$home/Files"
        QT_QPA_PLATFORM=offscreen "$filler" --make-vault "$vault" 0 "$home/Files" >/dev/null
        if [ $set = many ]; then
            cp -a "$work"/files/. "$home/Files/"
        else
            cp -a "$work/files" "$home/Files/Folder"
        fi
        echo "hiding the $set set ($who) ..." >&2
        start_app "$app" "$home" "$work/app-$who-$set-setup.log"
        pid=$started
        depot=$(unlock "$pid")
        mapfile -t paths < <(origins "$home" $set)
        start_app "$app" "$home" "$work/app-$who-$set-handover.log" "${paths[@]}"
        wait "$started" || true
        wait_gone "$home" $set
        settle "$pid"
        quit_at_gate "$pid" "$(lock_depot "$pid" "$depot")"
    done
done

one_run() { # who app set run
    local who=$1 app=$2 set=$3 run=$4 home=$work/home-$1-$3 pid depot x y w h answer
    start_app "$app" "$home" "$work/app-$who-$set-$run.log"
    pid=$started
    depot=$(unlock "$pid")
    settle "$pid"
    sync # what the last run's hide left for the disk is not this unhide's flush
    origins "$home" "$set" >"$work/paths-$who-$set"
    read -r x y w h < <(geometry "$depot")
    # The item table: right of the 185 px source list, under the 44 px title bar.
    answer=$(menu_command "$depot" 2 $((x + 190)) $((y + 48)) $((w - 200)) $((h - 60)) "$work/paths-$who-$set")
    [ "$answer" != timeout ] || { echo "the $set set ($who) did not come back" >&2; exit 1; }
    echo "$who $set $run $answer" >>"$work/results"
    [ "$run" = 1 ] && [ "$who" = this ] && import -window root "$work/unhidden-$set.png" 2>/dev/null || true
    settle "$pid"
    menu_command "$depot" 1
    wait_gone "$home" "$set"
    settle "$pid"
    quit_at_gate "$pid" "$(lock_depot "$pid" "$depot")"
}

: >"$work/results"
for run in $(seq "$runs"); do
    order=(many one)
    [ $((run % 2)) -eq 0 ] && order=(one many)
    for set in "${order[@]}"; do
        for entry in "${builds[@]}"; do
            echo "run $run of $runs: $set (${entry%%:*}) ..." >&2
            one_run "${entry%%:*}" "${entry#*:}" "$set" "$run"
        done
    done
done

python3 - "$work/results" "$runs" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import sys
values = {}  # (who, set, measure) -> {run: ms}
for line in open(sys.argv[1]):
    who, s, run, back, shown = line.split()
    values.setdefault((who, s, "back"), {})[int(run)] = float(back)
    values.setdefault((who, s, "shown"), {})[int(run)] = float(shown)
def mm(d):
    v = sorted(d.values())
    return (v[0], v[len(v) // 2]) if v else (float("nan"), float("nan"))
print()
print(f"unhide of 100 files of 4 KiB in the running program, from the Return on \"Unhide All\"; min / median of "
      f"{sys.argv[2]} runs (load average after: {sys.argv[3]})")
print(f"  {'':34s} {'back ms':>15s} {'shown ms':>15s} {'shown ms/file':>15s}")
whos = sorted({k[0] for k in values}, key=lambda w: w != "this")
for who in whos:
    for s, label in (("many", "100 items, one request"), ("one", "one item holding the 100 files")):
        if (who, s, "back") not in values:
            continue
        b, sh = mm(values[(who, s, "back")]), mm(values[(who, s, "shown")])
        name = label + (", peer" if who == "peer" else "")
        print(f"  {name:34s} {b[0]:7.1f} {b[1]:7.1f} {sh[0]:7.1f} {sh[1]:7.1f} {sh[0] / 100:7.2f} {sh[1] / 100:7.2f}")
for who in whos:
    for measure in ("back", "shown"):
        many, one = values.get((who, "many", measure), {}), values.get((who, "one", measure), {})
        runs = set(many) & set(one)
        r = mm({k: many[k] / one[k] for k in runs})
        prefix = "target: " if who == "this" else "peer: "
        print(f"  {prefix}100 items <= 1.5 x one item, per file ({measure}): {r[0]:.2f} / {r[1]:.2f}")
PY
