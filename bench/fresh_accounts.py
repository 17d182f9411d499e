#!/usr/bin/env python3
"""What a block costs as the account count grows: blocks of transfers to fresh addresses posted
to one node, timed a hundred blocks at a time, then the start-up time at the size reached.

make_fresh_chain builds (once; kept in $TMPDIR/norv-bench-fresh-BLOCKSxTXS, or --chain) a chain
that walks the difficulty down to one bit and then carries BLOCKS blocks of TXS transfers, each to
an address never seen before. A release norvd on an empty data directory and a free loopback port
takes the whole chain, block file by block file in height order, through /submitBlock over one
kept-alive connection. For every STEP fresh blocks it prints the fresh accounts so far, blocks/s
and tx/s of those blocks (the client's time, from the first request to the last answer), the
node's resident memory, the size of its state.json, and the node's CPU time over the step's time
(100% is one core busy); then the last step's rate over the first one's. Then the node is stopped (SIGTERM) and started again on its data directory: the seconds
until /health answers, and the resident memory then.

--accounts N runs ceil(N / TXS) fresh blocks instead (--accounts 1000000: 2000 blocks of 500).
--startup-only skips the posting and times a node started on a copy of the prepared chain (the
data directory make_fresh_chain wrote, which holds the same blocks and state file).
Every connection goes to 127.0.0.1; posting stops after --limit seconds and reports what it had.
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

sys.path.insert(0, os.path.join(ROOT, "bench", "lib"))
sys.path.insert(0, os.path.join(ROOT, "test", "functional"))
from norvtest import Node  # noqa: E402
from procs import cpu_seconds, status_kib  # noqa: E402


def block_path(datadir, height):
    return os.path.join(datadir, "blocks", f"{height:020d}.json")


def chain_height(datadir):
    h = 0
    while os.path.exists(block_path(datadir, h + 1)):
        h += 1
    return h


def prepared_chain(args):
    path = args.chain or os.path.join(tempfile.gettempdir(),
                                      f"norv-bench-fresh-{args.blocks}x{args.txs}")
    marker = os.path.join(path, "bench-complete")
    if not os.path.exists(marker):
        shutil.rmtree(path, ignore_errors=True)
        print(f"building {args.blocks} blocks x {args.txs} fresh-address transfers in {path}...",
              file=sys.stderr)
        t0 = time.perf_counter()
        subprocess.run([args.make_fresh_chain, path, str(args.blocks), str(args.txs)], check=True,
                       stdout=subprocess.DEVNULL)
        print(f"built in {time.perf_counter() - t0:.0f} s", file=sys.stderr)
        open(marker, "w").close()
    return path


class BenchNode(Node):
    """A norvd on a data directory and a free loopback port, with one kept-alive connection for the
    blocks, stopped with SIGTERM."""

    def __init__(self, norvd, datadir, log_path):
        super().__init__(datadir=datadir, norvd=norvd, log_path=log_path, wait=False)
        self.conn = None

    def wait_healthy(self, timeout):
        """Seconds from the start until /health answered."""
        elapsed = self.wait_ready(timeout)
        self.conn = http.client.HTTPConnection(self.host, self.port, timeout=300)
        return elapsed

    def call(self, method, path, body=None):
        headers = {"Content-Type": "application/json"} if body is not None else {}
        self.conn.request(method, path, body=body, headers=headers)
        r = self.conn.getresponse()
        return r.status, r.read()

    def rss_mb(self, field="VmRSS"):
        return status_kib(self.proc.pid, field) * 1024 / 1e6

    def stop(self):
        if self.conn:
            self.conn.close()
        super().stop(signal.SIGTERM, timeout=60)


def startup(args, data, log_path, height, accounts):
    """Starts a node on data and prints the seconds until /health answered and its RSS then."""
    node = BenchNode(args.norvd, data, log_path)
    try:
        up = node.wait_healthy(600)
        rss = node.rss_mb()
        status, text = node.call("GET", "/status")
        if json.loads(text)["height"] != height:
            raise RuntimeError(f"start-up opened at {json.loads(text)['height']}, not {height}")
        print(f"start-up at {accounts:,} accounts ({height} blocks): /health after {up:.1f} s, "
              f"RSS {rss:.0f} MB (peak {node.rss_mb('VmHWM'):.0f} MB)")
    finally:
        node.stop()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("blocks", type=int, nargs="?", default=1000, help="fresh blocks (1000)")
    p.add_argument("txs", type=int, nargs="?", default=500, help="transfers per block (500)")
    p.add_argument("--accounts", type=int, help="fresh accounts to reach (sets the blocks)")
    p.add_argument("--step", type=int, default=100, help="fresh blocks per row (100)")
    p.add_argument("--chain", help="prepared chain (built when it lacks its bench-complete mark)")
    p.add_argument("--startup-only", action="store_true",
                   help="only start a node on a copy of the prepared chain and time it")
    p.add_argument("--limit", type=float, default=3600, help="seconds of posting at most (3600)")
    p.add_argument("--norvd", default=os.environ.get("NORVD", f"{ROOT}/build/release/src/norvd"))
    p.add_argument("--make-fresh-chain", default=f"{ROOT}/build/release/bench/make_fresh_chain")
    args = p.parse_args()
    if args.accounts:
        args.blocks = -(-args.accounts // args.txs)
    for f in (args.norvd, args.make_fresh_chain):
        if not os.access(f, os.X_OK):
            sys.exit(f"fresh_accounts: {f} missing (build it in the release preset)")

    chain = prepared_chain(args)
    height = chain_height(chain)
    walk = height - args.blocks
    if walk < 1:
        sys.exit(f"fresh_accounts: {chain} holds {height} blocks, fewer than {args.blocks} fresh")

    work = tempfile.mkdtemp(prefix="norv-fresh-accounts-")
    data = os.path.join(work, "data")
    log_path = os.path.join(work, "node.log")
    if args.startup_only:
        try:
            shutil.copytree(chain, data, ignore=shutil.ignore_patterns("bench-complete"))
            os.sync()  # the copy's writeback would otherwise hold up the node's own file syncs
            startup(args, data, log_path, height, args.blocks * args.txs)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return 0
    node = BenchNode(args.norvd, data, log_path)
    try:
        node.wait_healthy(60)
        state_path = os.path.join(data, "state.json")

        def post(h):
            with open(block_path(chain, h), "rb") as f:
                body = f.read()
            status, text = node.call("POST", "/submitBlock", body)
            if status != 200:
                raise RuntimeError(f"block {h}: {status} {text[:200]!r}")

        t0 = time.perf_counter()
        for h in range(1, walk + 1):
            post(h)
        print(f"fresh_accounts: {walk} blocks of the difficulty walk in "
              f"{time.perf_counter() - t0:.1f} s; then {args.blocks} blocks of {args.txs} "
              f"transfers to fresh addresses, {args.step} a row")
        print(f"{'accounts':>10} {'blocks/s':>9} {'tx/s':>8} {'RSS MB':>8} {'state.json MB':>14} "
              f"{'node CPU':>9}")
        sys.stdout.flush()

        accounts = 0
        rates = []
        posting_started = time.perf_counter()
        h = walk + 1
        while h <= height:
            if time.perf_counter() - posting_started > args.limit:
                print(f"fresh_accounts: stopped after {args.limit:.0f} s at height {h - 1}")
                break
            last = min(height, h + args.step - 1)
            # Read the step's blocks before timing it, so the client's file reads do not count.
            bodies = []
            txs = 0
            for k in range(h, last + 1):
                with open(block_path(chain, k), "rb") as f:
                    bodies.append(f.read())
                txs += len(json.loads(bodies[-1])["Txs"] or [])
            cpu = cpu_seconds(node.proc.pid)
            t = time.perf_counter()
            for k, body in zip(range(h, last + 1), bodies):
                status, text = node.call("POST", "/submitBlock", body)
                if status != 200:
                    raise RuntimeError(f"block {k}: {status} {text[:200]!r}")
            elapsed = time.perf_counter() - t
            busy = (cpu_seconds(node.proc.pid) - cpu) / elapsed
            del bodies
            accounts += txs
            n = last - h + 1
            rates.append(n / elapsed)
            print(f"{accounts:>10,} {n / elapsed:>9.1f} {txs / elapsed:>8,.0f} "
                  f"{node.rss_mb():>8.0f} {os.path.getsize(state_path) / 1e6:>14.1f} "
                  f"{busy:>8.0%}")
            sys.stdout.flush()
            h = last + 1

        status, text = node.call("GET", "/status")
        reached = json.loads(text)["height"]
        if len(rates) >= 2:
            print(f"last {args.step} / first {args.step} blocks/s: {rates[-1] / rates[0]:.2f}")
        print(f"peak RSS while taking blocks: {node.rss_mb('VmHWM'):.0f} MB; height {reached}")
        node.stop()

        startup(args, data, log_path, reached, accounts)
    finally:
        node.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
