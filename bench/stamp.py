#!/usr/bin/env python3
"""The stamp figures: 10,000 files (1 to 8 KiB each, in 100 directories) stamped with one
transaction on a release node on loopback. The stamp is sent with a time-out of one second (so
the run ends before the block), the block is mined, and `norvctl stamp -tx` then hashes every file
again and writes every receipt: that run is the figure for hashing and writing without the wait
for the block. Also the largest receipt and one receipt checked offline (the whole verify
process, median of 20). Pinned to two cores with taskset by default.

    bench/stamp.py [--files N] [--cpus 0,1]
Needs the release build: cmake --preset release && cmake --build --preset release --target norvd norvctl
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
os.environ.setdefault("NORVD", os.path.join(ROOT, "build/release/src/norvd"))
os.environ.setdefault("NORVCTL", os.path.join(ROOT, "build/release/src/norvctl"))
sys.path.insert(0, os.path.join(ROOT, "test/functional"))

from norvtest import NORVCTL, Key, Node  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--cpus", default="0,1", help="taskset list for norvctl ('' for none)")
    args = ap.parse_args()
    pin = ["taskset", "-c", args.cpus] if args.cpus else []
    home = tempfile.mkdtemp(prefix="norv-stamp-bench-")
    node = None
    try:
        key = Key()
        keyfile = key.save(__import__("pathlib").Path(home) / "k.key")
        node = Node("-key", keyfile)
        node.mine()
        data = os.urandom(8192)
        tree = os.path.join(home, "data")
        for i in range(args.files):
            d = os.path.join(tree, f"d{i % 100:03d}")
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, f"f{i:06d}.bin"), "wb") as f:
                f.write(i.to_bytes(4, "big") + data[: 1024 + (i * 97) % 7168])
        subprocess.run(["sync"], check=True)

        t0 = time.perf_counter()
        r = subprocess.run([*pin, NORVCTL, "stamp", "-key", keyfile, "-rpc", node.base,
                            "-timeout", "1s", "-out", os.path.join(home, "receipts"), tree],
                           capture_output=True, text=True, cwd=home)
        first = time.perf_counter() - t0
        assert r.returncode == 3, r.stderr
        later = re.search(r"(norvctl stamp -tx .*)$", r.stderr.strip()).group(1).split()[1:]
        node.mine()

        t0 = time.perf_counter()
        r = subprocess.run([*pin, NORVCTL, *later], capture_output=True, text=True, cwd=home)
        write_run = time.perf_counter() - t0
        assert r.returncode == 0, r.stderr
        assert r.stdout.strip().endswith(f"{args.files} receipts written under {home}/receipts"), r.stdout

        sizes = []
        for dirpath, _, names in os.walk(os.path.join(home, "receipts")):
            sizes += [os.path.getsize(os.path.join(dirpath, n)) for n in names]
        assert len(sizes) == args.files

        file = os.path.join(tree, "d042", "f000042.bin")
        receipt = os.path.join(home, "receipts", "data", "d042", "f000042.bin.receipt")
        times = []
        for _ in range(20):
            t0 = time.perf_counter()
            v = subprocess.run([*pin, NORVCTL, "verify", "-file", file, "-receipt", receipt],
                               capture_output=True, text=True)
            times.append(time.perf_counter() - t0)
            assert v.returncode == 0, v.stdout + v.stderr
        print(f"files                                  {args.files}")
        print(f"hash + send (the wait gives up at once) {first:.2f} s")
        print(f"hash + write receipts (stamp -tx)      {write_run:.2f} s   aim < 10 s")
        print(f"receipt size: largest / median         {max(sizes)} / {int(statistics.median(sizes))} "
              f"bytes   aim < 2048")
        print(f"one receipt checked offline (process)  {statistics.median(times) * 1000:.1f} ms "
              f"median of 20   aim < 50 ms")
    finally:
        if node:
            node.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
