#!/usr/bin/env bash
# Transaction admission under load: pre-signed transfers from many funded accounts posted to
# /submitTx over many keep-alive loopback connections, as admitted transactions per second, beside
# checking the same signatures with libsodium on all cores in the same run (the ceiling: admission
# checks each signature before taking the chain lock).
#
# Each round copies a prepared data directory, starts a node on loopback and posts every transfer
# (the pool's 25 per sender from each account, so all of them fit in the pool).
#
# Usage: bench/submit_load.sh [rounds] [accounts] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
accounts=${2:-200}
conns=${3:-64}
norvd=${NORVD:-build/release/src/norvd}
submit_load=${SUBMIT_LOAD:-build/release/bench/submit_load}
name=submit_load
source bench/lib/one_node.sh
require_built "$norvd" "$submit_load"

"$submit_load" prepare "$work/pristine" "$work/txs" "$accounts" >&2

admitted=0
refused=0
secs=0
verify=0
for r in $(seq "$rounds"); do
  start_node
  read -r _ a _ f _ s _ v < <("$submit_load" post "$port" "$work/txs" "$conns")
  stop_node
  admitted=$((admitted + a))
  refused=$((refused + f))
  secs=$(python3 -c "print($secs + $s)")
  verify=$(python3 -c "print($verify + $v / $rounds)")
done

python3 - "$admitted" "$refused" "$secs" "$verify" "$conns" <<'PY'
import sys
admitted, refused, secs, verify, conns = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
rate = admitted / secs
print(f"{'target':<44} {'tx/s':>10} {'ratio':>7}")
print(f"{'libsodium verify, all cores':<44} {verify:>10.0f} {1:>7.2f}")
print(f"{'norvd /submitTx admitted (' + conns + ' connections)':<44} {rate:>10.0f} {rate / verify:>7.2f}")
if refused:
    print(f"submit_load: {refused} transfers refused", file=sys.stderr)
PY
