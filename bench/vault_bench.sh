#!/usr/bin/env bash
# The unlock of 100,000 items beside its floor (PBKDF2, the same rows read with plain SQLite, every value
# decrypted with OpenSSL), measured pair by pair in each of several runs of vault_bench, with the heap the loaded
# vault holds per item. Prints every run, then min / median of the wall times, of unlock ÷ floor (wall, and the
# CPU time of the unlocking thread, which leaves out the items made on the worker pool) and of the heap per item.
# Usage: bench/vault_bench.sh [build-dir] [runs]   (defaults: build, 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
bench=$build/bench/vault_bench
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target vault_bench)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for run in $(seq 1 "$runs"); do
    echo "run $run of $runs ..." >&2
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$bench" --benchmark_filter='items:100000' \
        --benchmark_out="$work/run$run.json" --benchmark_out_format=json >/dev/null
done

python3 - "$work"/run*.json <<'PY'
import json, statistics, sys
rows = []
for path in sys.argv[1:]:
    runs = {b["name"].split("/")[0]: b for b in json.load(open(path))["benchmarks"]}
    floor, unlock = runs["BM_Floor"], runs["BM_Unlock"]
    rows.append({
        "floor": floor["real_time"] / 1000, "unlock": unlock["real_time"] / 1000,
        "ratio": unlock["real_time"] / floor["real_time"], "cpu ratio": unlock["cpu_time"] / floor["cpu_time"],
        "bytes per item": unlock["bytes_per_item"],
    })
print()
print("100,000 items         floor (s)  unlock (s)  unlock/floor  CPU unlock/floor  heap per item (B)")
for i, r in enumerate(rows, 1):
    print(f"  run {i}              {r['floor']:8.3f}  {r['unlock']:10.3f}  {r['ratio']:12.2f}  {r['cpu ratio']:16.2f}"
          f"  {r['bytes per item']:17.0f}")
pick = lambda key, f: f(r[key] for r in rows)
print(f"  min / median        {pick('floor', min):.3f} / {pick('floor', statistics.median):.3f}"
      f"  {pick('unlock', min):.3f} / {pick('unlock', statistics.median):.3f}"
      f"  {pick('ratio', min):.2f} / {pick('ratio', statistics.median):.2f}"
      f"  {pick('cpu ratio', min):.2f} / {pick('cpu ratio', statistics.median):.2f}"
      f"  {pick('bytes per item', min):.0f} / {pick('bytes per item', statistics.median):.0f}")
print("  targets: unlock/floor <= 1.25, heap per item <= 2048 B")
PY
