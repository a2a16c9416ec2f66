#!/usr/bin/env bash
# Prints the cipher component's streaming rates beside OpenSSL's own AES-256-CBC and HMAC-SHA256 rates on one
# core, and the share of the combined OpenSSL rate (AES and HMAC one after the other) the stream reaches.
# Usage: bench/crypto_bench.sh [build-dir]   (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/crypto_bench
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target crypto_bench)" >&2; exit 1; }

# openssl speed reports thousands of bytes per second; convert to MB/s (10^6 bytes).
openssl_rate() {
    openssl speed -seconds 3 -bytes 1048576 "$@" 2>/dev/null | awk '/^(AES-256-CBC|hmac\(sha256\))/ { sub("k", "", $2); print $2 / 1000 }'
}

aes_enc=$(openssl_rate -evp aes-256-cbc)
aes_dec=$(openssl_rate -evp aes-256-cbc -decrypt)
hmac=$(openssl_rate -hmac sha256)

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$bench" --benchmark_format=console --benchmark_out="$json" --benchmark_out_format=json

python3 - "$json" "$aes_enc" "$aes_dec" "$hmac" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
aes_enc, aes_dec, hmac = map(float, sys.argv[2:5])
combined_enc = 1 / (1 / aes_enc + 1 / hmac)
combined_dec = 1 / (1 / aes_dec + 1 / hmac)
print()
print(f"openssl speed (1 MiB blocks): AES-256-CBC encrypt {aes_enc:8.0f} MB/s, decrypt {aes_dec:8.0f} MB/s, "
      f"HMAC-SHA256 {hmac:8.0f} MB/s")
for name, combined in (("StreamEncrypt", combined_enc), ("StreamDecrypt", combined_dec)):
    rate = runs[name]["bytes_per_second"] / 1e6
    print(f"{name:14s} {rate:8.0f} MB/s  = {100 * rate / combined:5.1f}% of OpenSSL AES + HMAC ({combined:.0f} MB/s)")
value = runs["ValueEncryptDecrypt"]["items_per_second"]
print(f"value encrypt + decrypt: {value:,.0f} per second")
PY
