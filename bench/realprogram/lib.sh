# The pieces the real-program benchmarks share: a private X server, the program started in a home of its own,
# waits for its windows by polling, and its lock and quit. Expects `work` (a folder of the run) and adds every
# process it starts to `pids`, which its exit trap kills.
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

start_x() { # an Xvfb of 1280 x 800; sets DISPLAY
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    export DISPLAY=:$(head -n1 "$work/display")
}

start_app() { # app home log [arguments...]: the program with its own home; sets `started` to its process id
    local app=$1 home=$2 log=$3
    shift 3
    mkdir -p "$home/.config" "$home/.cache" "$home/runtime"
    chmod 700 "$home/runtime"
    env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" \
        "$app" "$@" >"$log" 2>&1 &
    started=$!
    pids+=("$started")
}

window_of() { # waits for a viewable window of the process of at least $2 x $3 px, other than $4; prints its id
    local pid=$1 width=$2 height=$3 other=${4:-} deadline=$((SECONDS + 300)) w
    while [ $SECONDS -lt $deadline ]; do
        for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
            [ "$w" = "$other" ] && continue
            read -r _ _ ww wh < <(geometry "$w") || continue
            if [ "${ww:-0}" -ge "$width" ] && [ "${wh:-0}" -ge "$height" ]; then
                echo "$w"
                return 0
            fi
        done
        sleep 0.1
    done
    echo "no window of $width x $height px" >&2
    return 1
}

geometry() { # x y width height of a window on the root
    xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }'
}

rss_kib() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

cpu_ticks() { # the process's CPU time so far, in clock ticks
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

settle() { # waits until the process has used under 5 % of a core for a second (at most two minutes)
    local pid=$1 before after deadline=$((SECONDS + 120)) hz
    hz=$(getconf CLK_TCK)
    before=$(cpu_ticks "$pid")
    while [ $SECONDS -lt $deadline ]; do
        sleep 1
        after=$(cpu_ticks "$pid")
        [ $((after - before)) -le $((hz / 20)) ] && return 0
        before=$after
    done
}

lock_depot() { # pid depot: Ctrl+L in the depot; waits for the gate and prints its id
    local pid=$1 depot=$2 deadline=$((SECONDS + 60))
    xdotool windowraise "$depot" windowfocus --sync "$depot" key ctrl+l
    while xwininfo -id "$depot" 2>/dev/null | grep -q IsViewable && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    window_of "$pid" 200 200
}

quit_at_gate() { # pid gate: Ctrl+Q at the gate; waits for the process to end
    local pid=$1 gate=$2 deadline=$((SECONDS + 60))
    xdotool windowraise "$gate" windowfocus --sync "$gate" key ctrl+q
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
