#!/usr/bin/env bash
# One folder item of 10,000 files of 4 KiB, hidden with secure erase on and unhidden, beside the floors of both.
#
# The item is one folder holding the 10,000 files, hidden and unhidden through the hide manager (datapath_bench
# manager: move, encrypt, commit the records, erase the plain copy with one overwrite pass; then back, timed until
# the item is back). Beside it, in the same run:
#   hide floor    `tar | openssl enc` of the folder into one file and a sync of its file system, then one
#                 overwrite pass of zeros over every plain file and a sync, then `rm -rf` of the folder
#   unhide floor  `openssl enc -d | tar x` of that file, then a sync of the file system it was unpacked on
# $RUNS runs (default 5; at least five give a median worth reading), the contenders alternated; printed as min /
# median of wall and processor seconds (user + system, every thread and child process) and the ratios to the
# floors run by run (targets: hide processor <= 1.5 x; unhide wall <= 1.25 x and processor <= 1.5 x).
#
# With a peer build (another version's datapath_bench, e.g. the last commit built in another folder) its hide and
# unhide run alternated with this build's, and the ratios this build / peer are printed too.
#
# Usage: bench/folder_item_bench.sh [build-dir] [work-dir] [peer-build-dir]
#   (defaults: build, a new folder under /var/tmp, no peer). FILES=<n> changes the number of files.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$(dirname "$0")/lib-floor.sh"
datapath_drivers "$build" "${3:-}"
runs=${RUNS:-5}
files=${FILES:-10000}
bench_work "${2:-}" folder

echo "making the files ..." >&2
item=$work/set/Folder
mkdir -p "$item"
python3 - "$item" "$files" <<'PY'
import os, sys
for f in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], "file%05d.dat" % f), "wb") as out:
        out.write(os.urandom(4096))
PY
sync
key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)

# The whole hide and unhide of the folder as one item, checked byte for byte afterwards.
manager_run() {
    local who=$1 run=$2 exe=$3 json
    rm -rf "$work/mgr"; mkdir -p "$work/mgr/items" "$work/mgr/run"
    cp -a "$item" "$work/mgr/items/"
    sync
    json=$("$exe" manager "$work/mgr/items" "$work/mgr/run")
    diff -rq "$item" "$work/mgr/items/Folder" >/dev/null || { echo "the unhidden files differ ($who)" >&2; exit 1; }
    echo "$who $run $json" >>"$results"
    rm -rf "$work/mgr"; sync
}

# The hide's floor on a fresh copy of the folder: encrypt it into one file, overwrite every plain file once, remove.
hide_floor_run() {
    local run=$1 json
    rm -rf "$work/floor"; mkdir -p "$work/floor/plain" "$work/floor/vault"
    cp -a "$item" "$work/floor/plain/"
    sync
    json=$(timed hideFloor "tar -C '$work/floor/plain' -cf - Folder \
        | openssl enc -aes-256-cbc -K $key -iv $iv >'$work/floor/vault/tree.enc' && sync -f '$work/floor/vault' \
        && python3 -c '
import os, sys
zeros = bytes(1 << 20)
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_NOFOLLOW)
        left = os.fstat(fd).st_size
        while left > 0:
            left -= os.write(fd, zeros[:min(left, len(zeros))])
        os.close(fd)
' '$work/floor/plain/Folder' && sync -f '$work/floor/plain' && rm -rf '$work/floor/plain/Folder'")
    echo "floor $run $json" >>"$results"
    rm -rf "$work/floor"; sync
}

unhide_floor_run() {
    local run=$1 json
    while read -r json; do
        echo "floor $run $json" >>"$results"
    done < <(unhide_floor "$item" "$work/floor" "$key" "$iv" unhideFloor)
}

for run in $(seq "$runs"); do
    echo "run $run ..." >&2
    if [ $((run % 2)) -eq 1 ]; then
        manager_run this "$run" "$driver"
        [ -z "$peer" ] || manager_run peer "$run" "$peer"
        hide_floor_run "$run"
        unhide_floor_run "$run"
    else
        unhide_floor_run "$run"
        hide_floor_run "$run"
        [ -z "$peer" ] || manager_run peer "$run" "$peer"
        manager_run this "$run" "$driver"
    fi
done

python3 - "$results" "$runs" "$files" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import json, sys
values = {}  # (who, measure) -> {run: seconds}
for line in open(sys.argv[1]):
    who, run, rest = line.split(maxsplit=2)
    for measure, seconds in json.loads(rest).items():
        if isinstance(seconds, (int, float)) and not isinstance(seconds, bool):
            values.setdefault((who, measure), {})[int(run)] = float(seconds)
def mm(d):
    v = sorted(d.values())
    return (v[0], v[len(v) // 2]) if v else (float("nan"), float("nan"))
def ratio(a, b):
    return mm({r: a[r] / b[r] for r in set(a) & set(b)})
def get(who, measure):
    return values.get((who, measure), {})
print()
print(f"one folder item of {int(sys.argv[3]):,} files of 4 KiB, secure erase on; min / median of {sys.argv[2]} runs "
      f"(load average after: {sys.argv[4]})")
print(f"  {'':52s} {'wall s':>15s} {'processor s':>15s}")
rows = (("hide, this build", "this", "managerHide"),
        ("hide, peer", "peer", "managerHide"),
        ("floor: tar | openssl enc, sync, overwrite, sync, rm", "floor", "hideFloor"),
        ("unhide, this build", "this", "managerUnhide"),
        ("unhide, peer", "peer", "managerUnhide"),
        ("floor: openssl enc -d | tar x, sync", "floor", "unhideFloor"))
for label, who, measure in rows:
    wall, cpu = get(who, measure), get(who, measure + "Cpu")
    if wall:
        w, c = mm(wall), mm(cpu)
        print(f"  {label:52s} {w[0]:7.2f} {w[1]:7.2f} {c[0]:7.2f} {c[1]:7.2f}")
print()
print("  ratios run by run, min / median")
for who in ("this", "peer"):
    if not get(who, "managerHide"):
        continue
    hw = ratio(get(who, "managerHide"), get("floor", "hideFloor"))
    hc = ratio(get(who, "managerHideCpu"), get("floor", "hideFloorCpu"))
    uw = ratio(get(who, "managerUnhide"), get("floor", "unhideFloor"))
    uc = ratio(get(who, "managerUnhideCpu"), get("floor", "unhideFloorCpu"))
    print(f"  {who}: hide / floor: processor {hc[0]:.2f} / {hc[1]:.2f} (target <= 1.5), wall {hw[0]:.2f} / {hw[1]:.2f}")
    print(f"  {who}: unhide / floor: wall {uw[0]:.2f} / {uw[1]:.2f} (target <= 1.25), "
          f"processor {uc[0]:.2f} / {uc[1]:.2f} (target <= 1.5)")
if get("peer", "managerHide"):
    for label, measure in (("hide wall", "managerHide"), ("hide processor", "managerHideCpu"),
                           ("unhide wall", "managerUnhide"), ("unhide processor", "managerUnhideCpu")):
        r = ratio(get("this", measure), get("peer", measure))
        print(f"  this build / peer, {label}: {r[0]:.2f} / {r[1]:.2f}")
PY
