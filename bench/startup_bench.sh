#!/usr/bin/env bash
# Start to the first window on the screen: Nivello to its gate window beside an empty Qt Widgets window, both
# timed to the X server's first map of a window (startup_mapwait), in turns, in one private Xvfb.
# Prints min / median of each and their ratios, and the shared libraries each start loads (LD_DEBUG=libs).
# Usage: startup_bench.sh <build folder> [runs]   (default 9 runs; the build needs NIVELLO_BUILD_BENCH)
# With NIVELLO_STARTUP_BENCH_BASELINE=<another nivello program> that program is timed in the same turns too, for a
# before/after comparison on one host at one time.
set -euo pipefail

# Both starts meet a session bus, as on a desktop (without one, D-Bus would start its own at each start).
if [ -z "${NIVELLO_STARTUP_BENCH_BUS:-}" ]; then
    command -v dbus-run-session >/dev/null || { echo "missing dbus-run-session" >&2; exit 1; }
    exec dbus-run-session -- env NIVELLO_STARTUP_BENCH_BUS=1 bash "$0" "$@"
fi

build=$(cd "${1:?usage: startup_bench.sh <build folder> [runs]}" && pwd)
runs=${2:-9}
app=$build/src/app/nivello
floor=$build/bench/startup_empty_window
watch=$build/bench/startup_mapwait
baseline=${NIVELLO_STARTUP_BENCH_BASELINE:-}
for program in "$app" "$floor" "$watch" ${baseline:+"$baseline"}; do
    [ -x "$program" ] || { echo "missing $program (build the nivello, startup_empty_window and startup_mapwait targets)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "missing Xvfb" >&2; exit 1; }

work=$(mktemp -d /tmp/nivello-startup.XXXXXX)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Homes whose primary vault exists, so that a start shows the gate (the vault is not opened before an unlock).
# Each program has a home of its own: a start writes the desktop files that name its own path (and runs the
# desktop's database tools) whenever the ones in place name another, which two programs sharing a home would do
# at every start, unlike a user's starts of one installed program.
make_home() {
    mkdir -p "$1/.config" "$1/.cache" "$1/runtime" "$1/.local/share/Zorvane/Nivello/.depot/default.qvault"
    chmod 700 "$1/runtime"
}
make_home "$work/home"
make_home "$work/home-baseline"

# Xvfb picks a free display and names it on descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
display=:$(head -n1 "$work/display")

home_env() { # the environment of a start with the home $1
    printf '%s\n' HOME="$1" XDG_CONFIG_HOME="$1/.config" XDG_DATA_HOME="$1/.local/share" XDG_CACHE_HOME="$1/.cache" \
        XDG_RUNTIME_DIR="$1/runtime"
}
mapfile -t home_vars < <(home_env "$work/home")
mapfile -t baseline_home_vars < <(home_env "$work/home-baseline")
run_env=(env -u QT_QPA_PLATFORM DISPLAY="$display" QT_QPA_PLATFORM=xcb "${home_vars[@]}")
baseline_env=(env -u QT_QPA_PLATFORM DISPLAY="$display" QT_QPA_PLATFORM=xcb "${baseline_home_vars[@]}")

stats() { # min and median of the numbers on standard input
    sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f %.1f\n", v[1], m }'
}

# One warm-up of each: the page cache holds the libraries of both from then on.
"${run_env[@]}" "$watch" "$floor" >/dev/null
"${run_env[@]}" "$watch" "$app" >/dev/null
: >"$work/floor"
: >"$work/app"
: >"$work/baseline"
[ -n "$baseline" ] && "${baseline_env[@]}" "$watch" "$baseline" >/dev/null
for _ in $(seq "$runs"); do
    "${run_env[@]}" "$watch" "$floor" >>"$work/floor"
    "${run_env[@]}" "$watch" "$app" >>"$work/app"
    [ -z "$baseline" ] || "${baseline_env[@]}" "$watch" "$baseline" >>"$work/baseline"
done
read -r floor_min floor_median < <(stats <"$work/floor")
read -r app_min app_median < <(stats <"$work/app")

libraries() { # shared libraries loaded until the first window is mapped; run as $2 (run_env unless told)
    local -n start_env=${2:-run_env}
    "${start_env[@]}" LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/libs" "$watch" "$1" >/dev/null
    cat "$work"/libs.* | grep -c 'calling init:' || true
    rm -f "$work"/libs.*
}
floor_libs=$(libraries "$floor")
app_libs=$(libraries "$app")
app_engine=$("${run_env[@]}" LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/libs" "$watch" "$app" >/dev/null;
    cat "$work"/libs.* | grep 'calling init:' | grep -oE '[^/ ]*(WebEngine|Qt6Quick|Qt6Qml)[^/ ]*$' | sort -u | tr '\n' ' ' || true)
rm -f "$work"/libs.*

printf '%-28s %10s %10s %10s\n' "start to first map (ms)" min median libraries
printf '%-28s %10s %10s %10s\n' "empty Qt Widgets window" "$floor_min" "$floor_median" "$floor_libs"
printf '%-28s %10s %10s %10s\n' "Nivello, gate window" "$app_min" "$app_median" "$app_libs"
awk -v a="$app_min" -v b="$floor_min" -v c="$app_median" -v d="$floor_median" \
    'BEGIN { printf "ratio (min / median): %.2f / %.2f   (target <= 1.5)\n", a / b, c / d }'
if [ -n "$baseline" ]; then
    read -r base_min base_median < <(stats <"$work/baseline")
    printf '%-28s %10s %10s %10s\n' "baseline, gate window" "$base_min" "$base_median" "$(libraries "$baseline" baseline_env)"
    awk -v a="$base_min" -v b="$floor_min" -v c="$base_median" -v d="$floor_median" \
        'BEGIN { printf "baseline ratio (min / median): %.2f / %.2f\n", a / b, c / d }'
fi
echo "web engine, Quick and Qml libraries loaded by the start: ${app_engine:-none}"
