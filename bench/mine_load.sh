#!/usr/bin/env bash
# End-to-end mining rate: nonce attempts per second through /mine at 20 target bits (each block of
# nonce N counts N + 1 attempts, what a one-by-one search hashes), beside the best nonce-search
# kernel's all-core rate measured by nonce_bench in the same run.
#
# A chain built offline with blocks a second apart makes the next ten blocks need 20 bits; each
# round copies it, starts a node on loopback and mines those ten blocks through /mine.
#
# Usage: bench/mine_load.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
norvd=${NORVD:-build/release/src/norvd}
make_datadir=${MAKE_DATADIR:-build/release/bench/make_datadir}
nonce_bench=${NONCE_BENCH:-build/release/bench/nonce_bench}
name=mine_load
source bench/lib/one_node.sh
require_built "$norvd" "$make_datadir" "$nonce_bench"

# 40 blocks a second apart: the difficulty falls to 17 at the first retarget (the genesis block is
# months old), then rises a bit at each of the next three, so blocks 41 to 50 need 20 bits.
"$make_datadir" "$work/pristine" 40 1 >&2

cores=$(nproc)
kernel_json=$("$nonce_bench" --benchmark_filter="BM_NonceKernel/.*/threads:$cores\$" \
  --benchmark_min_time=2 --benchmark_format=json 2>/dev/null)

total_attempts=0
total_secs=0
blocks=0
for r in $(seq "$rounds"); do
  start_node
  # One keep-alive connection; the time is what the node takes, not client start-up.
  read -r attempts nblocks secs < <(python3 - "$port" <<'PY'
import http.client, json, os, sys, time
port = int(sys.argv[1])
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
def get(path):
    conn.request("GET", path)
    r = conn.getresponse()
    body = r.read()
    if r.status != 200:
        sys.exit(f"mine_load: {path}: {r.status} {body!r}")
    return json.loads(body)
start = time.perf_counter()
times = []
for _ in range(10):
    t0 = time.perf_counter()
    get("/mine")
    times.append(time.perf_counter() - t0)
secs = time.perf_counter() - start
attempts = n = 0
for h in range(41, 51):
    b = get(f"/block?height={h}")
    if b["TargetBits"] != 20:
        sys.exit(f"mine_load: block {h} has {b['TargetBits']} bits, not 20")
    attempts += b["Nonce"] + 1
    if os.environ.get("MINE_LOAD_TRACE"):
        print(f"height {h} nonce {b['Nonce']} {times[h - 41] * 1000:.1f} ms", file=sys.stderr)
    n += 1
print(attempts, n, secs)
PY
)
  stop_node
  total_attempts=$((total_attempts + attempts))
  blocks=$((blocks + nblocks))
  total_secs=$(python3 -c "print($total_secs + $secs)")
done

python3 - "$total_attempts" "$total_secs" "$blocks" <<PY
import json, sys
attempts, secs, blocks = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
runs = json.loads('''$kernel_json''')["benchmarks"]
best = max(runs, key=lambda b: b["hashes_per_s"])
rate = attempts / secs
print(f"{'target':<40} {'attempts/s':>14} {'ratio':>7}")
print(f"{best['name'] + ' (best kernel)':<40} {best['hashes_per_s']:>14.0f} {1:>7.2f}")
print(f"{'norvd /mine at 20 bits (' + str(blocks) + ' blocks)':<40} {rate:>14.0f} {rate / best['hashes_per_s']:>7.2f}")
PY
