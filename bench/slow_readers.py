#!/usr/bin/env python3
"""Peak resident memory of a node whose large /address answer is requested by many clients at
once, each of which then reads it very slowly.

A chain of BLOCKS blocks, each but the first three carrying TXS transfers to one address, is built
once with make_datadir (kept in $TMPDIR/norv-bench-address-BLOCKSxTXS, or --datadir) and served by
a release node on a free loopback port. One ordinary read of the address's /address answer gives
its size and the peak of a single request. Then the peak is reset and CLIENTS connections, each
with a small receive buffer, send the same request together and take the answer at RATE bytes a
second for HOLD seconds, then close. Prints the node's resident memory (VmRSS, VmHWM) before, at
its peak and after, with the answers' statuses, beside the node's held-bytes budget.

Every connection goes to 127.0.0.1; the run is bounded by HOLD plus a few seconds.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

sys.path.insert(0, os.path.join(ROOT, "bench", "lib"))
sys.path.insert(0, os.path.join(ROOT, "test", "functional"))
from norvtest import Node  # noqa: E402
from procs import status_kib  # noqa: E402

BUDGET_MIB = 256  # the node's held-bytes budget


def reset_peak(pid):
    # "5" resets VmHWM to the current resident size (Linux 4.0 and later).
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def prepared_datadir(args):
    path = args.datadir or os.path.join(tempfile.gettempdir(),
                                        f"norv-bench-address-{args.blocks}x{args.txs}")
    marker = os.path.join(path, "bench-complete")
    if os.path.exists(marker):
        return path
    shutil.rmtree(path, ignore_errors=True)
    subprocess.run([args.make_datadir, path, str(args.blocks), "60", str(args.txs)], check=True,
                   stdout=subprocess.DEVNULL)
    open(marker, "w").close()
    return path


class SlowReader(threading.Thread):
    """One connection: sends the request, then reads `rate` bytes a second until `deadline`."""

    def __init__(self, port, target, rate, deadline):
        super().__init__(daemon=True)
        self.port, self.target, self.rate, self.deadline = port, target, rate, deadline
        self.status = None
        self.received = 0

    def run(self):
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.settimeout(max(0.1, self.deadline - time.time()))
                s.connect(("127.0.0.1", self.port))
                s.sendall(f"GET {self.target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
                piece = max(1, self.rate // 10)
                head = b""
                while time.time() < self.deadline:
                    s.settimeout(max(0.05, self.deadline - time.time()))
                    try:
                        data = s.recv(piece)
                    except socket.timeout:
                        break
                    if not data:
                        break
                    self.received += len(data)
                    if self.status is None:
                        head += data
                        if b"\r\n" in head:
                            self.status = int(head.split(b" ", 2)[1])
                    time.sleep(0.1)
        except OSError:
            pass


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--norvd", default=os.environ.get("NORVD",
                                                     f"{ROOT}/build/release/src/norvd"))
    p.add_argument("--make-datadir", default=f"{ROOT}/build/release/bench/make_datadir")
    p.add_argument("--datadir", help="prepared data directory (built when missing)")
    p.add_argument("--blocks", type=int, default=200)
    p.add_argument("--txs", type=int, default=500, help="transfers per block to the address")
    p.add_argument("--clients", type=int, default=20)
    p.add_argument("--rate", type=int, default=16384, help="bytes a second each client reads")
    p.add_argument("--hold", type=float, default=10.0, help="seconds the clients read")
    args = p.parse_args()

    pristine = prepared_datadir(args)
    work = tempfile.mkdtemp(prefix="norv-slow-readers-")
    data = os.path.join(work, "data")
    shutil.copytree(pristine, data)
    node = Node(datadir=data, norvd=args.norvd, log_path=os.path.join(work, "node.log"))
    proc = node.proc
    try:
        block = node.get_json("/block?height=4")
        addr = block["Txs"][0]["To"]
        target = f"/address?addr={addr}"
        idle = status_kib(proc.pid, "VmRSS")
        reset_peak(proc.pid)
        status, body = node.get(target)
        one_peak = status_kib(proc.pid, "VmHWM")
        one_after = status_kib(proc.pid, "VmRSS")
        print(f"answer: status {status}, {len(body)} bytes "
              f"({json.loads(body)['tx_count'] if status == 200 else 0} rows)")
        del body

        reset_peak(proc.pid)
        start = status_kib(proc.pid, "VmRSS")
        deadline = time.time() + args.hold
        readers = [SlowReader(node.port, target, args.rate, deadline) for _ in range(args.clients)]
        for r in readers:
            r.start()
        for r in readers:
            r.join(args.hold + 5)
        peak = status_kib(proc.pid, "VmHWM")
        time.sleep(1.0)  # the node notices the closed connections
        after = status_kib(proc.pid, "VmRSS")
        counts = {}
        for r in readers:
            counts[r.status] = counts.get(r.status, 0) + 1
        statuses = ", ".join(f"{n} x {s}" for s, n in sorted(counts.items(), key=str))
        print(f"clients: {args.clients}, each reading {args.rate} B/s for {args.hold:.0f} s; "
              f"statuses: {statuses}")
        print(f"idle resident: {idle / 1024:.0f} MiB")
        print(f"one request: peak {one_peak / 1024:.0f} MiB, after {one_after / 1024:.0f} MiB")
        print(f"slow readers: start {start / 1024:.0f} MiB, peak {peak / 1024:.0f} MiB "
              f"(budget {BUDGET_MIB} MiB), after {after / 1024:.0f} MiB")
    finally:
        node.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
