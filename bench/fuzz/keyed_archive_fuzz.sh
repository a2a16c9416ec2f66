#!/usr/bin/env bash
# Fuzzes the keyed-archive reader with libFuzzer under clang (ASan + UBSan) for a bounded time. Not part of
# the test suite. Seeds are keyed archives written by Python's plistlib; findings land in the work folder.
# Usage: bench/fuzz/keyed_archive_fuzz.sh [seconds] [work-dir]   (defaults: 60, build-fuzz)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
work=${2:-$root/build-fuzz}
mkdir -p "$work/corpus" "$work/findings"

binary=$work/keyed_archive_fuzz
# shellcheck disable=SC2046
clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" $(pkg-config --cflags Qt6Core) \
    "$root/bench/fuzz/keyed_archive_fuzz.cpp" "$root/src/vault/archive/KeyedArchive.cpp" "$root/src/vault/archive/PropertyList.cpp" \
    $(pkg-config --libs Qt6Core) -o "$binary"

python3 - "$work/corpus" <<'PY'
import plistlib, sys
U = plistlib.UID
def archive(objects, root=1):
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": U(root)},
                           "$objects": objects}, fmt=plistlib.FMT_BINARY)
dict_class = {"$classname": "NSMutableDictionary", "$classes": ["NSMutableDictionary", "NSDictionary", "NSObject"]}
seeds = {
    "files": archive(["$null", {"NS.keys": [U(2)], "NS.objects": [U(3)], "$class": U(6)}, "files",
                      {"NS.objects": [U(4)], "$class": U(7)}, {"properties": U(5), "$class": U(8)},
                      {"NS.keys": [U(2)], "NS.objects": [U(9)], "$class": U(6)}, dict_class,
                      {"$classname": "NSArray"}, {"$classname": "File"}, 0xFFFFFFFFFFFFFFFF]),
    "values": archive(["$null", {"NS.objects": [U(2), U(3), U(4), U(5), U(0)], "$class": U(6)}, "text", 2.5, True,
                       {"NS.data": b"\x00\x01", "$class": U(7)}, {"$classname": "NSArray"},
                       {"$classname": "NSData"}]),
    "date": archive(["$null", {"NS.time": 1.5e8, "$class": U(2)}, {"$classname": "NSDate"}]),
    "null": archive(["$null", {"$class": U(2)}, {"$classname": "NSNull"}]),
}
for name, data in seeds.items():
    open(f"{sys.argv[1]}/{name}", "wb").write(data)
PY

export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1
"$binary" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/findings/" "$work/corpus"
