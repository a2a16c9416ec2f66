# Shared by the benchmark scripts that print an unhide's honest floor (sourced, not run).

# datapath_drivers <build folder> [peer build folder]: sets `driver` and `peer` (empty without a peer build) to
# their datapath_bench; stops the script when one is missing.
datapath_drivers() {
    driver=$1/bench/datapath_bench
    [ -x "$driver" ] || { echo "build $driver first (cmake --build $1 --target datapath_bench)" >&2; exit 1; }
    peer=${2:+$2/bench/datapath_bench}
    [ -z "$peer" ] || [ -x "$peer" ] || { echo "the peer $peer is missing" >&2; exit 1; }
}

# bench_work <work folder, or empty> <name>: sets `work` to that folder (a new one under /var/tmp when empty), removed
# when the script exits, and `results` to an empty file in it; stops the script without /usr/bin/time.
bench_work() {
    [ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/packages.sh installs it)" >&2; exit 1; }
    work=${1:-$(mktemp -d "/var/tmp/nivello-$2.XXXXXX")}
    mkdir -p "$work"
    trap 'rm -rf "$work"' EXIT
    results=$work/results.txt
    : >"$results"
}

# Wall clock and processor time (user + system, children included) of a shell command, as JSON fields "<name>"
# and "<name>Cpu".
timed() {
    local name=$1 out
    shift
    out=$(/usr/bin/time -f '%e %U %S' bash -c "$*" 2>&1 >/dev/null | tail -1)
    awk -v n="$name" '{ printf "{\"%s\": %s, \"%sCpu\": %.3f}\n", n, $1, n, $2 + $3 }' <<<"$out"
}

# unhide_floor <item> <scratch folder> <key> <iv> <name>: the floor of unhiding <item>, as two JSON lines, "<name>"
# and "floorRemove". First the same bytes as one AES-256-CBC encrypted tar, decrypted and unpacked, then made
# durable; then the removal of the vault copy, one object per file: as many plain unlinks of files of the objects'
# sizes (header, padded ciphertext and tag: a 4 KiB file's object takes two blocks). The scratch folder is removed.
unhide_floor() {
    local item=$1 floor=$2 key=$3 iv=$4 name=$5
    rm -rf "$floor"; mkdir -p "$floor/out"
    tar -C "$(dirname "$item")" -cf - "$(basename "$item")" | openssl enc -aes-256-cbc -K "$key" -iv "$iv" \
        >"$floor/tree.enc"
    cat "$floor/tree.enc" >/dev/null; sync
    timed "$name" "openssl enc -d -aes-256-cbc -K $key -iv $iv <'$floor/tree.enc' \
        | tar -C '$floor/out' -xf - && sync -f '$floor/out'"
    rm -rf "$floor"; sync
    python3 - "$item" "$floor" <<'PY'
import os, sys
source, copy = sys.argv[1], sys.argv[2]
for folder, _, files in os.walk(source):
    target = os.path.join(copy, os.path.relpath(folder, source))
    os.makedirs(target, exist_ok=True)
    for name in files:
        size = os.path.getsize(os.path.join(folder, name))
        with open(os.path.join(target, name), "wb") as out:
            out.write(b"\0" * (18 + (size // 16 + 1) * 16 + 32))
PY
    sync
    timed floorRemove "rm -rf '$floor'"
    sync
}
