#!/usr/bin/env bash
# Runs eraser_bench once and prints the secure eraser's rates beside `shred` (one pass of zeros, the peer of
# erase mode 0) and `rm -rf` (the peer of a plain delete) on the same trees, as ratios.
# Usage: bench/eraser_bench.sh [build-dir]   (default: build); NIVELLO_BENCH_DIR picks the file system.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/eraser_bench
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target eraser_bench)" >&2; exit 1; }
command -v shred >/dev/null || { echo "shred (coreutils) is needed as the peer" >&2; exit 1; }

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$bench" --benchmark_format=console --benchmark_out="$json" --benchmark_out_format=json

python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def rate(name):
    b = runs[name]
    return b["bytes_per_second"] / 1e6, b["items_per_second"]
print()
for tree, label in (("bigFiles", "(a) 1 GiB in 8 files"), ("smallFiles", "(b) 10,000 files of 4 KiB")):
    print(label)
    shred_mb, shred_files = rate(f"BM_Shred/{tree}")
    rm_mb, rm_files = rate(f"BM_RmRf/{tree}")
    for case, peer_name, peer in (("zeros", "shred -n0 -z", (shred_mb, shred_files)),
                                  ("threePasses", "shred -n0 -z", (shred_mb, shred_files)),
                                  ("plainDelete", "rm -rf", (rm_mb, rm_files))):
        mb, files = rate(f"BM_Eraser/{tree}_{case}")
        print(f"  eraser {case:12s} {mb:9.1f} MB/s {files:10.0f} files/s  = {mb / peer[0]:5.2f} x {peer_name}")
    print(f"  shred -n0 -z        {shred_mb:9.1f} MB/s {shred_files:10.0f} files/s")
    print(f"  rm -rf              {rm_mb:9.1f} MB/s {rm_files:10.0f} files/s")
PY
