#!/usr/bin/env bash
# Transaction admission under load: pre-signed transfers from many funded accounts posted to
# /submitTx over many keep-alive loopback connections, as admitted transactions per second, beside
# checking the same signatures with libsodium on all cores in the same run (the ceiling: admission
# checks each signature before taking the chain lock).
#
# Each round copies a prepared data directory, starts a node on loopback and posts every transfer
# (the pool's 25 per sender from each account, so all of them fit in the pool): one transfer a
# request to /submitTx over CONNECTIONS, then BATCH transfers a request to /submitTxs over
# BATCH_CONNECTIONS.
#
# Usage: bench/submit_load.sh [rounds] [accounts] [connections] [batch] [batch_connections]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
accounts=${2:-200}
conns=${3:-64}
batch=${4:-50}
batch_conns=${5:-16}
norvd=${NORVD:-build/release/src/norvd}
submit_load=${SUBMIT_LOAD:-build/release/bench/submit_load}
name=submit_load
source bench/lib/one_node.sh
require_built "$norvd" "$submit_load"

"$submit_load" prepare "$work/pristine" "$work/txs" "$accounts" >&2

# One figure per way of posting: "admitted refused seconds verify" over the rounds.
measure() {
  local admitted=0 refused=0 secs=0 verify=0
  for r in $(seq "$rounds"); do
    start_node
    read -r _ a _ f _ s _ v < <("$submit_load" post "$port" "$work/txs" "$@")
    stop_node
    admitted=$((admitted + a))
    refused=$((refused + f))
    secs=$(python3 -c "print($secs + $s)")
    verify=$(python3 -c "print($verify + $v / $rounds)")
  done
  echo "$admitted $refused $secs $verify"
}
single=$(measure "$conns")
batched=$(measure "$batch_conns" "$batch")

python3 - "$conns" "$batch" "$batch_conns" $single $batched <<'PY'
import sys
conns, batch, batch_conns = sys.argv[1], sys.argv[2], sys.argv[3]
rows = [sys.argv[4:8], sys.argv[8:12]]
verify = sum(float(r[3]) for r in rows) / 2
print(f"{'target':<52} {'tx/s':>10} {'ratio':>7}")
print(f"{'libsodium verify, all cores':<52} {verify:>10.0f} {1:>7.2f}")
names = [f"norvd /submitTx admitted ({conns} connections)",
         f"norvd /submitTxs admitted ({batch_conns} connections, {batch} a request)"]
for name, (admitted, refused, secs, v) in zip(names, rows):
    rate = int(admitted) / float(secs)
    print(f"{name:<52} {rate:>10.0f} {rate / float(v):>7.2f}")
    if int(refused):
        print(f"submit_load: {refused} transfers refused", file=sys.stderr)
PY
