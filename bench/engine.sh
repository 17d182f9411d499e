#!/usr/bin/env bash
# The chain engine's figures in one run, each against the all-core libsodium verify probe of the
# same run where it is a rate: blocks posted to /submitBlock, catch-up from a peer and start-up on a
# stored chain (catch_up.sh), /submitTx and /submitTxs (submit_load.sh), the fresh-address chain's
# last hundred blocks over its first hundred and its restart (fresh_accounts.py), memory per
# account (memory_parts), and start-up at a million accounts and transfers. Prints each script's
# own report, then one table of the figures beside their aims.
#
# Usage: bench/engine.sh [--quick]   (--quick: the million-account start-up is left out; building
# that chain the first time takes about 10 minutes and 400 MB of disk)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[[ "${1:-}" == "--quick" ]] && quick=1
for f in build/release/src/norvd build/release/bench/submit_load build/release/bench/make_datadir \
         build/release/bench/make_fresh_chain build/release/bench/memory_parts; do
  [[ -x "$f" ]] || { echo "engine: $f missing (make bench-engine builds it)" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run() {  # run NAME COMMAND...: the command's report goes to the terminal and to $out/NAME
  local name=$1
  shift
  echo "== $*" >&2
  "$@" | tee "$out/$name"
}
run catch_up bench/catch_up.sh 100 500 3
run submit bench/submit_load.sh 3 200 64 50 16
run fresh python3 bench/fresh_accounts.py 1000 500
run memory build/release/bench/memory_parts "${TMPDIR:-/tmp}/norv-bench-fresh-1000x500"
if [[ $quick == 0 ]]; then
  run million python3 bench/fresh_accounts.py --accounts 1000000 --startup-only
fi

python3 - "$out" <<'PY'
import os, re, sys

out = sys.argv[1]
def text(name):
    path = os.path.join(out, name)
    return open(path).read() if os.path.exists(path) else ""

def find(name, pattern, group=1):
    m = re.search(pattern, text(name), re.M)
    return m.group(group) if m else None

rows = []
catch = text("catch_up")
m = re.search(r"direct ([\d.]+), catch-up ([\d.]+), start-up ([\d.]+)", catch)
if m:
    rows += [("blocks of 500 transfers posted to /submitBlock, over verify", m.group(1), ">= 0.9"),
             ("catch-up from a peer, over verify", m.group(2), ">= 0.9"),
             ("start-up on a stored chain, process start to /head, over verify", m.group(3),
              ">= 0.9")]
rows.append(("/submitTxs (16 connections x 50), over verify",
             find("submit", r"/submitTxs admitted.*\s([\d.]+)\s*$"), ">= 0.7"))
rows.append(("/submitTx alone, over verify",
             find("submit", r"/submitTx admitted.*\s([\d.]+)\s*$"), "(through a batch)"))
rows.append(("fresh-address chain, last hundred blocks over first",
             find("fresh", r"^last \d+ / first \d+ blocks/s: ([\d.]+)"), ">= 0.8 at 500,000"))
rows.append(("restart at 500,000 accounts, s to /health",
             find("fresh", r"/health after ([\d.]+) s"), ""))
rows.append(("memory per fresh account with its transfer, B",
             find("memory", r"^opened chain, in all\s+[\d.]+\s+(\d+)"), "<= 300"))
m = re.search(r"/health after ([\d.]+) s, RSS (\d+) MB", text("million"))
if m:
    rows.append(("a million accounts and transfers: start-up s", m.group(1), "< 40"))
    rows.append(("a million accounts and transfers: RSS MB", m.group(2), "< 400"))
print()
print(f"{'figure':<68} {'now':>8}  aim")
for name, value, aim in rows:
    print(f"{name:<68} {value or '-':>8}  {aim}")
PY
