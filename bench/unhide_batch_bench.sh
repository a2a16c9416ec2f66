#!/usr/bin/env bash
# Unhiding many items at once beside unhiding one item of the same files, and beside the unhide's floor.
#
# Two sets of files, each unhidden through the hide manager (datapath_bench manager: hidden first, then unhidden
# in one request; timed until every item is back, the vault copies then out of the data folder):
#   small  100 files of 4 KiB: as 100 one-file items, and as one item (a folder holding the 100 files)
#   tree   10,000 files of 4 KiB in 100 folders: as 100 items (one per folder), and as one item (the whole tree)
# Beside them the floor of each set: `openssl enc -d | tar x` of the same files as one encrypted tar, then a sync
# of that file system, plus an `rm -rf` of as many files of the vault objects' sizes (an unhide removes the vault
# copy).
# $RUNS runs (default 3), the contenders alternated; printed as min / median of wall and processor seconds (user +
# system, every thread), per file, and the ratios run by run: many items / one item (target <= 1.5) and whole
# unhide / floor (processor target <= 2).
#
# With a peer build (another version's datapath_bench, e.g. the last commit built in another folder) the same
# unhides of the peer run alternated with this build's, and the ratios this build / peer are printed too.
#
# Usage: bench/unhide_batch_bench.sh [build-dir] [work-dir] [peer-build-dir]
#   (defaults: build, a new folder under /var/tmp, no peer)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$(dirname "$0")/lib-floor.sh"
datapath_drivers "$build" "${3:-}"
runs=${RUNS:-3}
bench_work "${2:-}" unhide

echo "making the files ..." >&2
mkdir -p "$work/sets/small/Files" "$work/sets/tree/Tree"
python3 - "$work/sets" <<'PY'
import os, sys
sets = sys.argv[1]
for f in range(100):
    with open(os.path.join(sets, "small", "Files", "file%03d.dat" % f), "wb") as out:
        out.write(os.urandom(4096))
for d in range(100):
    sub = os.path.join(sets, "tree", "Tree", "folder%02d" % d)
    os.mkdir(sub)
    for f in range(100):
        with open(os.path.join(sub, "file%03d.dat" % f), "wb") as out:
            out.write(os.urandom(4096))
PY
sync
key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)

# One whole hide and unhide: the top-level entries of `item` as items ("many"), or `item` itself as one.
manager_run() {
    local set=$1 item=$2 who=$3 run=$4 exe=${5:-$driver} json
    rm -rf "$work/mgr"; mkdir -p "$work/mgr/run"
    if [ "${who%peer}" = one ]; then
        mkdir -p "$work/mgr/items"; cp -a "$item" "$work/mgr/items/"
    else
        cp -a "$item" "$work/mgr/items"
    fi
    sync
    json=$("$exe" manager "$work/mgr/items" "$work/mgr/run")
    if [ "${who%peer}" = one ]; then
        diff -rq "$item" "$work/mgr/items/$(basename "$item")" >/dev/null
    else
        diff -rq "$item" "$work/mgr/items" >/dev/null
    fi || { echo "the unhidden files differ ($set, $who)" >&2; exit 1; }
    echo "$set $who $run $json" >>"$results"
    rm -rf "$work/mgr"; sync
}

floor_run() {
    local set=$1 item=$2 run=$3 json
    while read -r json; do
        echo "$set floor $run $json" >>"$results"
    done < <(unhide_floor "$item" "$work/floor" "$key" "$iv" floor)
}

for run in $(seq "$runs"); do
    for set in small tree; do
        item=$work/sets/$set/$([ "$set" = small ] && echo Files || echo Tree)
        echo "run $run: $set ..." >&2
        if [ $((run % 2)) -eq 1 ]; then
            manager_run "$set" "$item" many "$run"
            [ -z "$peer" ] || manager_run "$set" "$item" manypeer "$run" "$peer"
            manager_run "$set" "$item" one "$run"
            [ -z "$peer" ] || manager_run "$set" "$item" onepeer "$run" "$peer"
        else
            [ -z "$peer" ] || manager_run "$set" "$item" onepeer "$run" "$peer"
            manager_run "$set" "$item" one "$run"
            [ -z "$peer" ] || manager_run "$set" "$item" manypeer "$run" "$peer"
            manager_run "$set" "$item" many "$run"
        fi
        floor_run "$set" "$item" "$run"
    done
done

python3 - "$results" "$runs" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import json, sys
values = {}  # (set, who, measure) -> {run: seconds}
for line in open(sys.argv[1]):
    s, who, run, rest = line.split(maxsplit=3)
    for measure, seconds in json.loads(rest).items():
        if isinstance(seconds, float) or isinstance(seconds, int):
            values.setdefault((s, who, measure), {})[int(run)] = float(seconds)
def series(*keys):
    runs = set.intersection(*(set(values.get(k, {})) for k in keys))
    return {r: sum(values[k][r] for k in keys) for r in runs}
def mm(d):
    v = sorted(d.values())
    return (v[0], v[len(v) // 2]) if v else (float("nan"), float("nan"))
def ratio(a, b):
    runs = set(a) & set(b)
    return mm({r: a[r] / b[r] for r in runs})
print()
print(f"unhide of many items beside one item of the same files; min / median of {sys.argv[2]} runs "
      f"(load average after: {sys.argv[3]})")
for s, files, title in (("small", 100, "100 files of 4 KiB"), ("tree", 10000, "10,000 files of 4 KiB in 100 folders")):
    print()
    print(f"{title}")
    print(f"  {'':40s} {'wall s':>15s} {'processor s':>15s} {'wall ms/file':>15s}")
    rows = (("100 items, one request", [(s, "many", "managerUnhide")]),
            ("100 items, one request, peer", [(s, "manypeer", "managerUnhide")]),
            ("one item", [(s, "one", "managerUnhide")]),
            ("one item, peer", [(s, "onepeer", "managerUnhide")]),
            ("floor: openssl enc -d | tar x, sync", [(s, "floor", "floor")]),
            ("  + rm -rf of the vault objects", [(s, "floor", "floor"), (s, "floor", "floorRemove")]))
    for label, keys in rows:
        wall = series(*keys)
        if not wall:
            continue
        cpu = series(*[(a, b, c + "Cpu") for a, b, c in keys])
        w, c = mm(wall), mm(cpu)
        print(f"  {label:40s} {w[0]:7.2f} {w[1]:7.2f} {c[0]:7.2f} {c[1]:7.2f} {w[0] / files * 1000:7.2f} "
              f"{w[1] / files * 1000:7.2f}")
    many, one = series((s, "many", "managerUnhide")), series((s, "one", "managerUnhide"))
    manyCpu, oneCpu = series((s, "many", "managerUnhideCpu")), series((s, "one", "managerUnhideCpu"))
    floor = series((s, "floor", "floor"), (s, "floor", "floorRemove"))
    floorCpu = series((s, "floor", "floorCpu"), (s, "floor", "floorRemoveCpu"))
    r, rc = ratio(many, one), ratio(manyCpu, oneCpu)
    print(f"  target: 100 items <= 1.5 x one item, per file: wall {r[0]:.2f} / {r[1]:.2f}, "
          f"processor {rc[0]:.2f} / {rc[1]:.2f}")
    for who in ("many", "one"):
        mine, theirs = series((s, who, "managerUnhide")), series((s, who + "peer", "managerUnhide"))
        if theirs:
            r = ratio(mine, theirs)
            print(f"  this build / peer ({'100 items' if who == 'many' else 'one item'}): wall {r[0]:.2f} / {r[1]:.2f}")
    peerMany, peerOne = series((s, "manypeer", "managerUnhide")), series((s, "onepeer", "managerUnhide"))
    if peerMany and peerOne:
        r = ratio(peerMany, peerOne)
        print(f"  peer: 100 items / one item, per file: wall {r[0]:.2f} / {r[1]:.2f}")
    for label, a, ac in (("100 items", many, manyCpu), ("one item", one, oneCpu)):
        fw, fc = ratio(a, floor), ratio(ac, floorCpu)
        print(f"  target: unhide ({label}) processor <= 2 x floor: processor {fc[0]:.2f} / {fc[1]:.2f}, "
              f"wall {fw[0]:.2f} / {fw[1]:.2f}")
PY
