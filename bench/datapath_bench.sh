#!/usr/bin/env bash
# The hide data path beside its peers, on the same trees in one run:
#   (a) 1 GiB in 8 files of 128 MiB, (b) 10,000 files of 4 KiB; (c) the peak memory of a hide of 100,000 files
#   of 1 KiB.
# For each tree: encrypting it into a vault's data folder and decrypting it back (datapath_bench, both ways of
# making a run durable), `cp -a` of the tree, and `openssl enc -aes-256-cbc` of the same bytes. Then the peak
# memory of encrypting one 2 GiB file, above the same process's baseline (/usr/bin/time -v). Whole operations
# through the hide manager (every top-level entry one item, ten at a time; move, encrypt, commit, erase; and
# back) stand beside the encryption alone of the same tree.
# MB are 10^6 bytes. Caches are warm for every contender; dirty pages are flushed between runs (not timed).
#
# Then, $RUNS times (default 3) per tree, alternating: the whole hide and unhide through the hide manager of this
# build and of a peer build (another version's datapath_bench, e.g. the last commit built in another folder),
# the encryption alone and the secure erase alone of the same tree. Printed as min/median with the ratios
# this build / peer and whole hide / (encrypt only + erase only): a hide with secure erase can be no faster
# than encrypting the tree and overwriting the moved bytes once.
#
# For tree (b) each run also times, with wall clock and processor time (user + system, of every thread and
# child process): the floor of a whole hide with secure erase (encrypt only + erase only; for the one-item hide
# also with the tree erased as one request, as that hide erases it) and of a whole unhide
# (`openssl enc -d | tar x` of the same tree, then a sync of that file system; and beside it the same plus an
# `rm -rf` of as many files of the vault objects' sizes, since an unhide removes the vault copy's objects), printed
# beside the whole operations (the tree as 100 items and as one item, of this build and of the peer, alternating)
# as min / median with the ratios taken run by run. A whole unhide is timed until every item is back (what the
# user waits for; the vault copies are then out of the data folder, their removal running in the background) and,
# on its own line, until that removal has finished too (a peer that removes before it returns has no such line).
# strace -c counts the system calls per file of
# the encryption alone, of a whole hide and of a whole unhide.
#
# Usage: bench/datapath_bench.sh [build-dir] [work-dir] [peer-build-dir]
#   (defaults: build, a new folder under /var/tmp, no peer; the work folder needs about 9 GB free and is
#   removed). TREES=b runs only the 10,000 small files (and skips the 2 GiB memory run).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$(dirname "$0")/lib-floor.sh"
datapath_drivers "$build" "${3:-}"
runs=${RUNS:-3}
trees=${TREES:-a b}
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/packages.sh installs it)" >&2; exit 1; }
work=${2:-$(mktemp -d /var/tmp/nivello-datapath.XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$1" "$2"; }

# One-core rates (MB/s) of OpenSSL's AES-256-CBC and HMAC-SHA256, as bench/crypto_bench.sh measures them.
openssl_rate() {
    openssl speed -seconds 3 -bytes 1048576 "$@" 2>/dev/null | awk '/^(AES-256-CBC|hmac\(sha256\))/ { sub("k", "", $2); print $2 / 1000 }'
}
echo "measuring one-core AES-256-CBC and HMAC-SHA256 (openssl speed) ..." >&2
aes=$(openssl_rate -evp aes-256-cbc)
hmac=$(openssl_rate -hmac sha256)
# What four cores give right now on this host: four processes at once, timed by the wall clock.
four_now() {
    local i
    for i in 1 2 3 4; do openssl_rate -elapsed "$@" & done | awk '{ s += $1 } END { print s }'
}
aes4=$(four_now -evp aes-256-cbc)
hmac4=$(four_now -hmac sha256)

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
sync
t0=$(now); dd if=/dev/zero of="$work/dd" bs=1M count=1024 conv=fdatasync status=none; t1=$(now)
disk=$(python3 -c "import sys; print(1073741824 / float(sys.argv[1]) / 1e6)" "$(elapsed "$t0" "$t1")")
rm -f "$work/dd"

echo "making the trees ..." >&2
mkdir -p "$work/a/Large" "$work/b/Small"
if [[ " $trees " == *" a "* ]]; then
    for i in 1 2 3 4 5 6 7 8; do
        head -c $((128 * 1024 * 1024)) /dev/urandom >"$work/a/Large/part$i.bin"
    done
fi
python3 - "$work/b/Small" <<'PY'
import os, sys
folder = sys.argv[1]
for d in range(100):
    sub = os.path.join(folder, "folder%02d" % d)
    os.mkdir(sub)
    for f in range(100):
        with open(os.path.join(sub, "file%03d.dat" % f), "wb") as out:
            out.write(os.urandom(4096))
PY
sync

key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)
results=$work/results.txt
: >"$results"

run_tree() {
    local name=$1 item=$2
    local bytes files
    bytes=$(find "$item" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    files=$(find "$item" -type f | wc -l)
    find "$item" -type f -print0 | xargs -0 cat >/dev/null # warm cache for everyone

    local t0 t1
    rm -rf "$work/cp"; sync
    t0=$(now); cp -a "$item" "$work/cp"; t1=$(now)
    echo "$name cp $bytes $files $(elapsed "$t0" "$t1")" >>"$results"
    rm -rf "$work/cp"; sync
    t0=$(now); cp -a "$item" "$work/cp"; sync -f "$work"; t1=$(now)
    echo "$name cpsync $bytes $files $(elapsed "$t0" "$t1")" >>"$results"
    # Removing the tree is part of a whole hide (the erase unlinks every moved file): its plain cost here.
    t0=$(now); rm -rf "$work/cp"; t1=$(now)
    echo "$name rm $bytes $files $(elapsed "$t0" "$t1")" >>"$results"
    sync

    t0=$(now)
    find "$item" -type f -print0 | sort -z | xargs -0 cat | openssl enc -aes-256-cbc -K "$key" -iv "$iv" >"$work/openssl.out"
    t1=$(now)
    echo "$name openssl $bytes $files $(elapsed "$t0" "$t1")" >>"$results"
    rm -f "$work/openssl.out"; sync

    for mode in fs file; do
        rm -rf "$work/run"; mkdir -p "$work/run"; sync
        local json
        json=$("$driver" roundtrip "$item" "$work/run" "$mode")
        diff -rq "$item" "$work/run/restored/$(basename "$item")" >/dev/null \
            || { echo "the restored tree differs ($name, $mode)" >&2; exit 1; }
        echo "$name nivello-$mode $bytes $files $json" >>"$results"
        rm -rf "$work/run"; sync
    done

    # The hide manager moves the items away and back: on a copy, so the tree stays for the next contender.
    rm -rf "$work/mgr"; mkdir -p "$work/mgr/run"; cp -a "$item" "$work/mgr/items"; sync
    json=$("$driver" manager "$work/mgr/items" "$work/mgr/run")
    diff -rq "$item" "$work/mgr/items" >/dev/null || { echo "the unhidden tree differs ($name)" >&2; exit 1; }
    echo "$name manager $bytes $files $json" >>"$results"
    rm -rf "$work/mgr"; sync
}

# Whole hide and unhide through one driver's hide manager, on a copy of the tree: every top-level entry of the
# tree one item, or (who "one") the whole tree one item.
manager_run() {
    local tree=$1 item=$2 who=$3 run=$4 exe=$5 json
    rm -rf "$work/mgr"; mkdir -p "$work/mgr/run"
    if [ "$who" = one ] || [ "$who" = onepeer ]; then
        mkdir -p "$work/mgr/items"; cp -a "$item" "$work/mgr/items/"
    else
        cp -a "$item" "$work/mgr/items"
    fi
    sync
    json=$("$exe" manager "$work/mgr/items" "$work/mgr/run")
    if [ "$who" = one ] || [ "$who" = onepeer ]; then
        diff -rq "$item" "$work/mgr/items/$(basename "$item")" >/dev/null
    else
        diff -rq "$item" "$work/mgr/items" >/dev/null
    fi || { echo "the unhidden tree differs ($tree, $who)" >&2; exit 1; }
    echo "cmp $tree $who $run $json" >>"$results"
    rm -rf "$work/mgr"; sync
}

compare_tree() {
    local tree=$1 item=$2 run json
    for run in $(seq "$runs"); do
        if [ $((run % 2)) -eq 1 ]; then
            manager_run "$tree" "$item" this "$run" "$driver"
            [ -z "$peer" ] || manager_run "$tree" "$item" peer "$run" "$peer"
        else
            [ -z "$peer" ] || manager_run "$tree" "$item" peer "$run" "$peer"
            manager_run "$tree" "$item" this "$run" "$driver"
        fi
        rm -rf "$work/enc"; mkdir -p "$work/enc"; sync
        json=$("$driver" encrypt "$item" "$work/enc")
        echo "cmp $tree encrypt $run $json" >>"$results"
        rm -rf "$work/enc" "$work/er"; mkdir -p "$work/er"; cp -a "$item" "$work/er/items"; sync
        json=$("$driver" erase "$work/er/items")
        echo "cmp $tree erase $run $json" >>"$results"
        rm -rf "$work/er"; sync
        if [ "$tree" = b ]; then
            # A one-item hide hands the eraser the whole tree as one request, and one request overwrites its
            # files on one thread; the erase above is of every top-level entry on its own, four at a time.
            # The same tree as one request is the floor of the one-item hide.
            mkdir -p "$work/er/items"; cp -a "$item" "$work/er/items/"; sync
            json=$("$driver" erase "$work/er/items")
            echo "cmp $tree eraseOne $run $json" >>"$results"
            rm -rf "$work/er"; sync
            # The unhide's floor (lib-floor.sh): decrypting and unpacking the same bytes, removing the vault copy.
            while read -r json; do
                echo "cmp $tree floor $run $json" >>"$results"
            done < <(unhide_floor "$item" "$work/floor" "$key" "$iv" floorUnhide)
            if [ -n "$peer" ] && [ $((run % 2)) -eq 0 ]; then
                manager_run "$tree" "$item" onepeer "$run" "$peer"
                manager_run "$tree" "$item" one "$run" "$driver"
            else
                manager_run "$tree" "$item" one "$run" "$driver"
                [ -z "$peer" ] || manager_run "$tree" "$item" onepeer "$run" "$peer"
            fi
        fi
    done
}

if [[ " $trees " == *" a "* ]]; then
    echo "(a) 1 GiB in 8 files ..." >&2
    run_tree a "$work/a/Large"
    echo "(a) whole operations, $runs runs ..." >&2
    compare_tree a "$work/a/Large"
fi
echo "(b) 10,000 files of 4 KiB ..." >&2
run_tree b "$work/b/Small"
echo "(b) whole operations, $runs runs ..." >&2
compare_tree b "$work/b/Small"

# System calls of the encryption of tree (b), per file (strace -c; futex, the workers' hand-offs, apart), and the
# peak memory of a whole hide of it through the hide manager.
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'; }
if command -v strace >/dev/null; then
    echo "(b) system calls of the encryption (strace -c) ..." >&2
    rm -rf "$work/enc"; mkdir -p "$work/enc"
    strace -f -c -o "$work/strace.txt" "$driver" encrypt "$work/b/Small" "$work/enc" >/dev/null
    count_calls() {
        awk -v what="$1" '$NF != "total" && $1 ~ /^[0-9.]+$/ { calls += $4; if ($NF == "futex") futex += $4 }
             END { print what " " calls + 0 " " futex + 0 }' "$work/strace.txt" >>"$results"
    }
    count_calls syscalls
    rm -rf "$work/enc"; sync
    echo "(b) system calls of a whole hide and unhide (strace -c) ..." >&2
    for phase in hide both; do
        rm -rf "$work/mgr"; mkdir -p "$work/mgr/run" "$work/mgr/items"; cp -a "$work/b/Small" "$work/mgr/items/"; sync
        strace -f -c -o "$work/strace.txt" "$driver" manager "$work/mgr/items" "$work/mgr/run" \
            $([ "$phase" = hide ] && echo hide) >/dev/null
        count_calls "syscalls-$phase"
    done
    rm -rf "$work/mgr"; sync
fi
rm -rf "$work/mgr"; mkdir -p "$work/mgr/run" "$work/mgr/items" "$work/m0"; cp -a "$work/b/Small" "$work/mgr/items/"; sync
echo "hidememory $(peak "$driver" baseline "$work/m0") $(peak "$driver" manager "$work/mgr/items" "$work/mgr/run" hide)" >>"$results"
rm -rf "$work/mgr" "$work/m0"
rm -rf "$work/a" "$work/b"; sync

# The same for 100,000 files of 1 KiB in 100 folders: memory stays flat in the number of files.
echo "(c) peak memory of a hide of 100,000 files of 1 KiB ..." >&2
mkdir -p "$work/mgr/run" "$work/m0" "$work/mgr/items/Many"
python3 - "$work/mgr/items/Many" <<'PY'
import os, sys
for d in range(100):
    folder = os.path.join(sys.argv[1], f"d{d:03}")
    os.mkdir(folder)
    for i in range(1000):
        with open(os.path.join(folder, f"f{i:04}.bin"), "wb") as f:
            f.write(os.urandom(1024))
PY
sync
echo "hidememory100k $(peak "$driver" baseline "$work/m0") $(peak "$driver" manager "$work/mgr/items" "$work/mgr/run" hide)" >>"$results"
rm -rf "$work/mgr" "$work/m0"; sync

if [[ " $trees " == *" a "* ]]; then
    echo "peak memory of encrypting one 2 GiB file ..." >&2
    mkdir -p "$work/big/Item"
    head -c $((2 * 1024 * 1024 * 1024)) /dev/urandom >"$work/big/Item/2GiB.bin"
    : >"$work/big/Item/empty"
    mkdir -p "$work/m1" "$work/m2"
    base_kb=$(peak "$driver" baseline "$work/m1")
    big_kb=$(peak "$driver" encrypt "$work/big/Item/2GiB.bin" "$work/m2")
    echo "memory $base_kb $big_kb" >>"$results"
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$results" "$aes" "$hmac" "$disk" "$(nproc)" "$load_before" "$load_after" "$aes4" "$hmac4" <<'PY'
import json, sys
aes, hmac, disk = float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
four_now = 1 / (1 / float(sys.argv[8]) + 1 / float(sys.argv[9]))
one_core = 1 / (1 / aes + 1 / hmac)
rows = {}
memory = None
syscalls = None
walk_calls = {}
hidememory = None
hidememory100k = None
compared = {}  # (tree, who, measure) -> list of seconds
for line in open(sys.argv[1]):
    parts = line.split(maxsplit=4)
    if parts[0] == "cmp":
        for measure, seconds in json.loads(parts[4]).items():
            if isinstance(seconds, float):
                compared.setdefault((parts[1], parts[2], measure), []).append(seconds)
        continue
    if parts[0] == "memory":
        memory = (int(parts[1]), int(parts[2]))
        continue
    if parts[0] == "syscalls":
        syscalls = (int(parts[1]), int(parts[2]))
        continue
    if parts[0].startswith("syscalls-"):
        walk_calls[parts[0][len("syscalls-"):]] = (int(parts[1]), int(parts[2]))
        continue
    if parts[0] == "hidememory":
        hidememory = (int(parts[1]), int(parts[2]))
        continue
    if parts[0] == "hidememory100k":
        hidememory100k = (int(parts[1]), int(parts[2]))
        continue
    tree, who, size, files, rest = parts[0], parts[1], int(parts[2]), int(parts[3]), parts[4]
    rows[(tree, who)] = (size, files, json.loads(rest) if rest.strip().startswith("{") else {"time": float(rest)})

print()
print(f"host: {sys.argv[5]} processors, load average {sys.argv[6]} before, {sys.argv[7]} after; "
      f"disk {disk:.0f} MB/s (dd of 1 GiB with fdatasync)")
print(f"one core (openssl speed, 1 MiB blocks): AES-256-CBC {aes:.0f} MB/s, HMAC-SHA256 {hmac:.0f} MB/s, "
      f"both in turn {one_core:.0f} MB/s; four processes at once, wall clock: {four_now:.0f} MB/s")
for tree, title in (("a", "(a) 1 GiB in 8 files"), ("b", "(b) 10,000 files of 4 KiB")):
    if (tree, "cp") not in rows:
        continue
    size, files, cp = rows[(tree, "cp")]
    cp_rate = size / cp["time"] / 1e6
    ssl = rows[(tree, "openssl")][2]["time"]
    print()
    print(title)
    print(f"  {'':28s} {'seconds':>8s} {'MB/s':>8s} {'files/s':>9s} {'vs cp -a':>9s}")
    def show(label, seconds):
        rate = size / seconds / 1e6
        print(f"  {label:28s} {seconds:8.2f} {rate:8.0f} {files / seconds:9.0f} {rate / cp_rate:8.2f}x")
    show("cp -a", cp["time"])
    show("cp -a, then sync", rows[(tree, "cpsync")][2]["time"])
    show("openssl enc -aes-256-cbc", ssl)
    show("encrypt, until written", rows[(tree, "nivello-fs")][2]["written"])
    for mode, label in (("fs", "one syncfs per run"), ("file", "fdatasync per file")):
        r = rows[(tree, "nivello-" + mode)][2]
        show(f"encrypt ({label})", r["encrypt"])
        show(f"decrypt ({label})", r["decrypt"])
        print(f"  {'records into the index':28s} {r['records']:8.2f} {'':8s} {files / r['records']:9.0f}")
    manager = rows[(tree, "manager")][2]
    encrypt_only = rows[(tree, "nivello-fs")][2]["encrypt"]
    show("rm -rf of a copy", rows[(tree, "rm")][2]["time"])
    show("hide manager: whole hide", manager["managerHide"])
    show("hide manager: whole unhide", manager["managerUnhide"])
    limit = 1.25 if tree == "a" else 1.5
    print(f"  target: whole hide <= {limit} x encrypt only; {manager['managerHide'] / encrypt_only:.2f} x "
          f"(beside encrypt only plus rm -rf of the tree: {manager['managerHide'] / (encrypt_only + rows[(tree, 'rm')][2]['time']):.2f} x)")
    best = min(rows[(tree, "nivello-fs")][2]["encrypt"], rows[(tree, "nivello-file")][2]["encrypt"])
    cheaper = "syncfs" if rows[(tree, "nivello-fs")][2]["encrypt"] <= rows[(tree, "nivello-file")][2]["encrypt"] else "fdatasync"
    if tree == "a":
        target = 0.8 * min(cp_rate, 4 * one_core)
        rate = size / rows[(tree, "nivello-fs")][2]["encrypt"] / 1e6
        written = size / rows[(tree, "nivello-fs")][2]["written"] / 1e6
        durable_peer = size / rows[(tree, "cpsync")][2]["time"] / 1e6
        print(f"  target: encrypt >= 0.8 x min(cp -a {cp_rate:.0f}, 4 x one core {4 * one_core:.0f}) = {target:.0f} MB/s")
        per_cpu = size / rows[(tree, "nivello-fs")][2]["encryptCpu"] / 1e6
        print(f"    until written {written:.0f} MB/s = {written / target:.2f} x target; durable (syncfs) {rate:.0f} MB/s "
              f"= {rate / target:.2f} x target, {rate / durable_peer:.2f} x cp -a then sync; cheaper here: {cheaper}")
        print(f"    beside what four cores give now ({four_now:.0f} MB/s): until written {written / four_now:.2f}x; "
              f"per processor second {per_cpu:.0f} MB = {per_cpu / one_core:.2f} x one core's AES + HMAC")
    else:
        rate = files / rows[(tree, "nivello-fs")][2]["encrypt"]
        print(f"  target: encrypt >= 2,000 files/s; default (syncfs) {rate:.0f} files/s = {rate / 2000:.2f} x target; "
              f"cheaper here: {cheaper}")
def spread(key):
    values = sorted(compared.get(key, []))
    return (values[0], values[len(values) // 2]) if values else None
for tree, title in (("a", "(a) 1 GiB in 8 files"), ("b", "(b) 10,000 files of 4 KiB")):
    if (tree, "this", "managerHide") not in compared:
        continue
    print()
    print(f"{title}, whole operations: min / median of {len(compared.get((tree, 'this', 'managerHide'), []))} runs (seconds)")
    shown = {}
    for who, measure, label in (("this", "managerHide", "whole hide, this build"),
                                ("peer", "managerHide", "whole hide, peer"),
                                ("this", "managerUnhide", "whole unhide, this build"),
                                ("peer", "managerUnhide", "whole unhide, peer"),
                                ("encrypt", "encrypt", "encrypt only"),
                                ("erase", "erase", "secure erase only")):
        values = spread((tree, who, measure))
        if values:
            shown[(who, measure)] = values
            print(f"  {label:28s} {values[0]:8.2f} {values[1]:8.2f}")
    for measure, label in (("managerHide", "hide"), ("managerUnhide", "unhide")):
        if ("this", measure) in shown and ("peer", measure) in shown:
            mine, theirs = shown[("this", measure)], shown[("peer", measure)]
            print(f"  target: whole {label} <= 1.1 x peer; {mine[0] / theirs[0]:.2f} x (min), "
                  f"{mine[1] / theirs[1]:.2f} x (median)")
    if tree == "a" and all(k in shown for k in (("this", "managerHide"), ("encrypt", "encrypt"), ("erase", "erase"))):
        hide, enc, era = shown[("this", "managerHide")], shown[("encrypt", "encrypt")], shown[("erase", "erase")]
        print(f"  target: whole hide <= 1.25 x (encrypt only + erase only); {hide[0] / (enc[0] + era[0]):.2f} x (min), "
              f"{hide[1] / (enc[1] + era[1]):.2f} x (median)")
def paired(numerator, denominator):
    # Ratios run by run: numerator and denominator are lists of (tree, who, measure) keys whose values add up.
    def sums(keys):
        lists = [compared.get(k, []) for k in keys]
        n = min(len(l) for l in lists)
        return [sum(l[i] for l in lists) for i in range(n)]
    top, bottom = sums(numerator), sums(denominator)
    n = min(len(top), len(bottom))
    return sorted(top[i] / bottom[i] for i in range(n)) if n else []
def min_median(values):
    values = sorted(values)
    return f"{values[0]:.2f} / {values[len(values) // 2]:.2f}" if values else "-"
if ("b", "floor", "floorUnhide") in compared:
    print()
    print(f"(b) walks beside their floors, wall and processor seconds, min / median of "
          f"{len(compared[('b', 'floor', 'floorUnhide')])} runs; ratios run by run")
    print(f"  {'':44s} {'wall':>13s} {'processor':>13s}")
    for label, keys in (("whole hide, secure erase on, 100 items", [("b", "this", "managerHide")]),
                        ("whole hide, secure erase on, one item", [("b", "one", "managerHide")]),
                        ("floor: encrypt only + erase only", [("b", "encrypt", "encrypt"), ("b", "erase", "erase")]),
                        ("  the same, erase of the tree as one request", [("b", "encrypt", "encrypt"), ("b", "eraseOne", "erase")]),
                        ("whole hide, one item, peer", [("b", "onepeer", "managerHide")]),
                        ("whole unhide, 100 items (items back)", [("b", "this", "managerUnhide")]),
                        ("  the same, until their vault copies are removed", [("b", "this", "managerUnhideRemoved")]),
                        ("whole unhide, 100 items, peer", [("b", "peer", "managerUnhide")]),
                        ("whole unhide, one item (item back)", [("b", "one", "managerUnhide")]),
                        ("  the same, until its vault copy is removed", [("b", "one", "managerUnhideRemoved")]),
                        ("whole unhide, one item, peer", [("b", "onepeer", "managerUnhide")]),
                        ("floor: openssl enc -d | tar x, sync", [("b", "floor", "floorUnhide")]),
                        ("  the same + rm -rf of 10,000 objects' sizes", [("b", "floor", "floorUnhide"), ("b", "floor", "floorRemove")])):
        def total(suffix):
            lists = [compared.get((t, w, m + suffix), []) for t, w, m in keys]
            n = min(len(l) for l in lists)
            return [sum(l[i] for l in lists) for i in range(n)]
        if not total(""):
            continue
        print(f"  {label:44s} {min_median(total('')):>13s} {min_median(total('Cpu')):>13s}")
    cpu = lambda keys: [(t, w, m + "Cpu") for t, w, m in keys]
    hide, hide_floor = [("b", "this", "managerHide")], [("b", "encrypt", "encrypt"), ("b", "erase", "erase")]
    unhide_floor = [("b", "floor", "floorUnhide")]
    removing_floor = unhide_floor + [("b", "floor", "floorRemove")]
    for who, peer_who, label in (("this", "peer", "100 items"), ("one", "onepeer", "one item")):
        hide, unhide = [("b", who, "managerHide")], [("b", who, "managerUnhide")]
        peer_hide, peer_unhide = [("b", peer_who, "managerHide")], [("b", peer_who, "managerUnhide")]
        if paired(unhide, peer_unhide):
            print(f"  this build / peer ({label}), run by run: hide {min_median(paired(hide, peer_hide))} wall, "
                  f"{min_median(paired(cpu(hide), cpu(peer_hide)))} processor; unhide "
                  f"{min_median(paired(unhide, peer_unhide))} wall, {min_median(paired(cpu(unhide), cpu(peer_unhide)))} "
                  f"processor")
        print(f"  target: hide ({label}) <= 1.1 x floor wall, <= 2 x floor processor: "
              f"{min_median(paired(hide, hide_floor))} wall, {min_median(paired(cpu(hide), cpu(hide_floor)))} processor")
        if who == "one":
            one_floor = [("b", "encrypt", "encrypt"), ("b", "eraseOne", "erase")]
            print(f"    beside the floor erasing the tree as one request: {min_median(paired(hide, one_floor))} wall, "
                  f"{min_median(paired(cpu(hide), cpu(one_floor)))} processor")
        print(f"  target: unhide ({label}, until the item is back) <= 2 x floor, wall and processor: "
              f"{min_median(paired(unhide, unhide_floor))} wall, {min_median(paired(cpu(unhide), cpu(unhide_floor)))} "
              f"processor; beside the floor with its rm -rf: {min_median(paired(unhide, removing_floor))} wall, "
              f"{min_median(paired(cpu(unhide), cpu(removing_floor)))} processor")
        removed = [("b", who, "managerUnhideRemoved")]
        if paired(removed, removing_floor):
            print(f"    until the vault copy is removed in the background too, beside the floor with its rm -rf: "
                  f"{min_median(paired(removed, removing_floor))} wall, "
                  f"{min_median(paired(cpu(removed), cpu(removing_floor)))} processor")
if syscalls:
    files = rows[("b", "cp")][1]
    print()
    print(f"(b) system calls of the encryption: {syscalls[0] / files:.1f} per file, "
          f"{(syscalls[0] - syscalls[1]) / files:.1f} without futex (target <= 15)")
    if "hide" in walk_calls and "both" in walk_calls:
        hide, both = walk_calls["hide"], walk_calls["both"]
        print(f"(b) system calls of a whole hide: {hide[0] / files:.1f} per file, "
              f"{(hide[0] - hide[1]) / files:.1f} without futex")
        print(f"(b) system calls of a whole unhide: {(both[0] - hide[0]) / files:.1f} per file, "
              f"{(both[0] - both[1] - hide[0] + hide[1]) / files:.1f} without futex")
if hidememory:
    base, hide = hidememory
    print(f"(b) peak memory of a whole hide: {(hide - base) / 1024:.1f} MiB above baseline (target <= 20 MB)")
if hidememory100k:
    base, hide = hidememory100k
    print(f"(c) peak memory of a hide of 100,000 x 1 KiB: {(hide - base) / 1024:.1f} MiB above baseline "
          f"(target <= 20 MB)")
if memory:
    base, big = memory
    print()
    print(f"peak memory: baseline {base / 1024:.1f} MiB, encrypting 2 GiB {big / 1024:.1f} MiB, "
          f"above baseline {(big - base) / 1024:.1f} MiB (target < 64 MiB)")
PY
