#!/usr/bin/env python3
"""Soak: five nodes on loopback under load, faults and a hostile peer, then the end checks.

Five norvd processes, each on its own 127.0.0.x address, join through -peer/-advertise and find
the rest by discovery; two run the mining loop and the soak mines through /mine on random nodes.
For the whole duration:
  - wrk reads /status and /blocks on two nodes (paced by bench/soak_wrk.lua);
  - a steady stream of signed transfers and proofs goes to random nodes' /submitTx; every
    acknowledged one (200 or 202) is remembered;
  - a hostile peer (Python, 127.0.0.66) is admitted by every node, answers their queries with junk
    heads, forged blocks and endless address lists, and posts junk blocks, cheap orphans, forged
    bodies under real hashes and re-posted blocks to /submitBlock, and made-up addresses to
    /addPeer;
  - now and then one node is killed with SIGKILL and restarted on the same data directory.
When the load stops (its last act is one block mined on the highest node, which settles a tie
between nodes that mined at one height):
  - every node must be on one head within 10 s;
  - every acknowledged transaction must be confirmed, or pending on some node, unless the node that
    acknowledged it was killed after (a pool lives in memory; such losses are counted);
  - no node may have written a sanitizer report;
  - resident memory per node is reported at start (after warm-up), peak and end, and minute by minute.
Figures are printed as JSON at the end; the exit status is 1 when a check fails.

  NORVD=build/asan/src/norvd bench/soak.py [--duration SECONDS]   (make soak builds and runs it)
"""
import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../test/functional"))
sys.path.insert(0, os.path.join(HERE, "lib"))
os.environ.setdefault("NORVD", os.path.join(HERE, "../build/asan/src/norvd"))
import norvtest  # noqa: E402
from norvtest import (FakeNode, Key, Node, build_block, free_port, proof, transfer,  # noqa: E402
                      tx_hash)
from procs import status_kib  # noqa: E402

HOSTILE_HOST = "127.0.0.66"
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer", "SUMMARY: UndefinedBehavior")


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", flush=True)


class SoakNode(Node):
    """One numbered node on its own loopback address, its log in the soak's folder; it samples
    its resident memory and open sockets."""

    def __init__(self, index, root, peers, mine, env):
        host = f"127.0.0.{10 + index}"
        port = free_port(host)
        args = ["-advertise", f"http://{host}:{port}"]
        if peers:
            args += ["-seeds", ",".join(peers)]
        if mine:
            args.append("-mine")
        self.index = index
        self.rss = []  # (time, kB, pid)
        self.peak_sockets = 0
        super().__init__(*args, datadir=os.path.join(root, f"node{index}"), host=host, port=port,
                         env=env, log_path=os.path.join(root, f"node{index}.log"), wait=False)
        self.wait_ready(timeout=120)

    def sample(self):
        if not self.alive():
            return
        pid = self.proc.pid
        try:
            kib = status_kib(pid, "VmRSS")
            if kib:
                self.rss.append((time.time(), kib, pid))
            sockets = sum(1 for fd in os.listdir(f"/proc/{pid}/fd")
                          if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"))
            self.peak_sockets = max(self.peak_sockets, sockets)
        except OSError:
            pass


# ---- The hostile peer ----

def cheap_block(height, prev, bits=1, txs=()):
    """A block whose hash meets `bits` (a couple of hashes for one bit) on any parent."""
    t = int(time.time())
    parent = {"Height": height - 1, "Hash": norvtest.b64(prev), "TimeUTC": t}
    return build_block(parent, "hostile", txs, t=t, bits=bits)


class Hostile:
    def __init__(self, nodes, network, rng, counts):
        self.nodes = nodes
        self.network = network
        self.rng = rng
        self.counts = counts
        self.real = []  # recent real blocks in JSON form
        self.server = FakeNode(hosts=(HOSTILE_HOST,), default=self.answer)
        self.base = self.server.base

    def answer(self, handler, host, body):
        json_type = {"Content-Type": "application/json"}
        if handler.command == "POST":
            return 200, "ok", json_type
        self.counts["hostile_answers"] += 1
        path = handler.path.split("?")[0]
        if path == "/network":
            return 200, self.network, json_type
        if path == "/addr":
            # An endless address list: thousands of loopback addresses, new every time.
            r = self.rng
            peers = [f"http://127.{r.randint(1, 254)}.{r.randint(0, 254)}.{r.randint(1, 254)}:"
                     f"{r.randint(1024, 65000)}" for _ in range(6000)]
            return 200, {"peers": peers}, json_type
        if path in ("/head", "/block"):
            return 200, self.junk_block(), json_type
        if path == "/mempool/raw":
            return 200, {"count": 3, "txs": [{"Type": 9}, None]}, json_type
        return 404, "404 page not found\n", json_type

    def junk_block(self):
        r = self.rng.random()
        if r < 0.3 and self.real:
            return self.forged(self.rng.choice(self.real))
        if r < 0.6:
            return cheap_block(10 ** 6 + self.rng.randint(0, 1000), os.urandom(32))
        return {"Height": "x", "Txs": [1, 2, 3]}

    def forged(self, block):
        """A real header (and so the real hash) over a different transaction list."""
        b = json.loads(json.dumps(block))
        txs = b.get("Txs") or []
        b["Txs"] = txs[1:] if txs else [proof(Key(), os.urandom(32))]
        return b

    def attack_once(self):
        node = self.rng.choice([n for n in self.nodes if n.alive()] or self.nodes)
        kind = self.rng.random()
        try:
            if kind < 0.15:
                node.post("/submitBlock", os.urandom(self.rng.randint(1, 2000)))
            elif kind < 0.45:
                node.post("/submitBlock", cheap_block(self.rng.randint(1, 5000), os.urandom(32)))
            elif kind < 0.7 and self.real:
                node.post("/submitBlock", self.forged(self.rng.choice(self.real)))
            elif kind < 0.85 and self.real:
                node.post("/submitBlock", self.rng.choice(self.real))  # a block it already holds
            elif kind < 0.9:
                node.post("/addPeer", {"peer": self.base})
            else:
                r = self.rng
                node.post("/addPeer", {"peer": f"http://127.{r.randint(1, 254)}.{r.randint(0, 254)}."
                                               f"{r.randint(1, 254)}:{r.randint(1024, 65000)}"})
            self.counts["hostile_posts"] += 1
        except OSError:
            pass

    def refresh_real(self):
        for n in self.nodes:
            if not n.alive():
                continue
            try:
                h = n.get_json("/status")["height"]
                self.real = [n.get_json(f"/block?height={x}") for x in range(max(1, h - 5), h + 1)]
                return
            except (OSError, ValueError):
                continue


# ---- Transactions ----

class TxStream:
    def __init__(self, nodes, funder, rng, counts):
        self.nodes = nodes
        self.funder = funder
        self.rng = rng
        self.counts = counts
        # As many senders as the funder can fund in one block (the pool holds 25 pending per
        # sender): once difficulty has climbed, blocks come about once a minute, and fewer senders
        # would have the stream refused between blocks.
        self.keys = [Key() for _ in range(24)]
        self.nonce = {}
        self.acked = {}  # tx hash -> (index of the node that acknowledged it, when)

    def alive(self):
        return [n for n in self.nodes if n.alive()] or self.nodes

    def confirmed_nonce(self, key):
        for n in self.alive():
            try:
                return n.get_json(f"/balance?addr={key.addr}")["nonce"]
            except (OSError, ValueError):
                continue
        return None

    def send(self, key, tx):
        node = self.rng.choice(self.alive())
        try:
            s, _, body = node.post("/submitTx", tx)
        except OSError:
            return False
        if s in (200, 202):
            self.acked[tx_hash(tx)] = (node.index, time.time())
            self.counts["tx_acked"] += 1
            return True
        self.counts["tx_refused"] += 1
        return False

    def fund(self, node):
        """Funds every key from the funder, all through one node so the nonces arrive in order."""
        n = node.get_json(f"/balance?addr={self.funder.addr}")["nonce"]
        for i, k in enumerate(self.keys):
            tx = transfer(self.funder, k.addr, 50_000_000, nonce=n + 1 + i)
            s, _, body = node.post("/submitTx", tx)
            if s in (200, 202):
                self.acked[tx_hash(tx)] = (node.index, time.time())
                self.counts["tx_acked"] += 1

    def step(self):
        key = self.rng.choice(self.keys)
        if key.addr not in self.nonce:
            n = self.confirmed_nonce(key)
            if n is None:
                return
            self.nonce[key.addr] = n
        nonce = self.nonce[key.addr] + 1
        if self.rng.random() < 0.7:
            to = self.rng.choice(self.keys).addr
            tx = transfer(key, to, self.rng.randint(1, 1000), nonce=nonce)
        else:
            tx = proof(key, os.urandom(32), nonce=nonce, pointer=f"soak/{nonce}")
        if self.send(key, tx):
            self.nonce[key.addr] = nonce
        else:
            self.nonce.pop(key.addr, None)  # read the confirmed nonce again next time


# ---- The run ----

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--duration", type=float, default=float(os.environ.get("DURATION", 1800)),
                    help="seconds of load (default 1800, or $DURATION)")
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--kill-every", type=float, default=60, help="mean seconds between kills")
    ap.add_argument("--tx-rate", type=float, default=5, help="transactions per second")
    ap.add_argument("--keep", action="store_true", help="keep the data directories and logs")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    root = tempfile.mkdtemp(prefix="norv-soak-")
    log(f"soak: {args.duration:.0f}s, seed {args.seed}, node {norvtest.NORVD}, files in {root}")

    env = {}
    sanlog = os.path.join(root, "sanitizer")
    env["ASAN_OPTIONS"] = f"detect_leaks=0:log_path={sanlog}:abort_on_error=0"
    env["UBSAN_OPTIONS"] = f"print_stacktrace=1:log_path={sanlog}"
    env["TSAN_OPTIONS"] = f"log_path={sanlog}:second_deadlock_stack=1"

    counts = {k: 0 for k in ("tx_acked", "tx_refused", "hostile_posts", "hostile_answers",
                             "mined_by_request", "mine_failures", "kills")}
    nodes = []
    for i in range(1, 6):
        peers = [nodes[-1].base] if nodes else []
        nodes.append(SoakNode(i, root, peers, mine=i in (1, 4), env=env))
    log("nodes: " + " ".join(n.base for n in nodes))
    network = nodes[0].get_json("/network")

    hostile = Hostile(nodes, network, rng, counts)
    funder = Key.from_file(os.path.join(nodes[0].datadir, "miner.key"))
    txs = TxStream(nodes, funder, rng, counts)
    for _ in range(2):
        nodes[0].post("/mine", b"", timeout=300)
    txs.fund(nodes[0])
    nodes[0].post("/mine", b"", timeout=300)

    stop = threading.Event()
    errors = []

    def loop(fn, period):
        while not stop.is_set():
            try:
                fn()
            except Exception as e:  # noqa: BLE001 - a load thread must survive anything
                errors.append(f"{fn.__name__}: {e!r}")
            stop.wait(period() if callable(period) else period)

    def mine_once():
        alive = [n for n in nodes if n.alive()]
        if not alive:
            return
        try:
            s, _, body = rng.choice(alive).post("/mine", b"", timeout=300)
            counts["mined_by_request" if s == 200 else "mine_failures"] += 1
        except OSError:
            counts["mine_failures"] += 1

    kill_lock = threading.Lock()
    restart_failures = []

    kills = []  # (node index, when)

    def kill_once():
        n = rng.choice(nodes)
        with kill_lock:
            log(f"kill node{n.index}")
            kills.append((n.index, time.time()))
            n.stop()
            counts["kills"] += 1
            time.sleep(rng.uniform(0.2, 3))
            try:
                n.start(timeout=120)
            except (RuntimeError, TimeoutError) as e:
                restart_failures.append(f"node{n.index}: {e}")
                n.stop()
                n.start(timeout=120)  # once more, so the soak goes on with five nodes

    def sample():
        for n in nodes:
            n.sample()

    wrk = []
    wrk_lua = os.path.join(HERE, "soak_wrk.lua")
    start = time.time()
    if shutil.which("wrk"):
        for n in (nodes[1], nodes[3]):
            wrk.append(subprocess.Popen(["wrk", "-t1", "-c8", f"-d{int(args.duration)}s", "-s", wrk_lua,
                                         n.base], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))
    else:
        errors.append("wrk is not installed (scripts/install-deps --bench)")
    threads = [
        threading.Thread(target=loop, args=(mine_once, lambda: rng.uniform(1, 4)), daemon=True),
        threading.Thread(target=loop, args=(txs.step, 1 / args.tx_rate), daemon=True),
        threading.Thread(target=loop, args=(hostile.attack_once, 0.1), daemon=True),
        threading.Thread(target=loop, args=(hostile.refresh_real, 5), daemon=True),
        threading.Thread(target=loop, args=(sample, 2), daemon=True),
    ]
    for t in threads:
        t.start()
    killer = threading.Thread(target=loop, args=(kill_once, lambda: rng.uniform(0.5, 1.5) * args.kill_every),
                              daemon=True)
    stop.wait(min(30, args.duration / 4))  # warm-up before the first kill
    killer.start()
    last_report = time.time()
    while time.time() - start < args.duration:
        time.sleep(1)
        if time.time() - last_report >= 30:
            last_report = time.time()
            heights = []
            for n in nodes:
                try:
                    heights.append(n.get_json("/status", timeout=10)["height"])
                except (OSError, ValueError):
                    heights.append(None)
            log(f"heights {heights}, {counts}")

    # ---- Stop the load, then the end checks ----
    stop.set()
    for w in wrk:
        w.send_signal(signal.SIGINT)
    with kill_lock:
        pass  # a kill in progress has restarted its node
    for t in threads + [killer]:
        t.join(timeout=330)
    # The load ends with one block mined on the highest node: two nodes that mined at one height
    # stay on their own blocks until the next block (equal work never switches), as on any
    # proof-of-work network, so the last block settles such a tie.
    def height(n):
        try:
            return n.get_json("/status", timeout=10)["height"]
        except (OSError, ValueError):
            return -1
    # Under a sanitizer the climbed difficulty (a block a minute at best) can make this one take
    # minutes while the mining loops go on beside it.
    try:
        max(nodes, key=height).post("/mine", b"", timeout=1200)
    except OSError as e:
        errors.append(f"the last block could not be mined: {e}")
    stopped = time.time()
    log("load stopped")
    failures = [f"restart failed: {r}" for r in restart_failures]

    def heads():
        out = set()
        for n in nodes:
            out.add(n.head_hash(timeout=10))
        return out

    converged_after = None
    while time.time() - stopped < 120:
        try:
            if len(heads()) == 1:
                converged_after = time.time() - stopped
                break
        except (OSError, ValueError):
            pass
        time.sleep(0.2)
    if converged_after is None or converged_after > 10:
        failures.append(f"nodes not on one head within 10 s of the load stopping (took "
                        f"{'more than 120' if converged_after is None else round(converged_after, 1)} s)")
    final = nodes[0].get_json("/status")

    confirmed = pending = 0
    missing = []
    for h in txs.acked:
        found = None
        for n in nodes:
            try:
                s, body = n.get(f"/tx?id={h}")
            except OSError:
                continue
            if s == 200:
                st = json.loads(body)["status"]
                if st == "confirmed":
                    found = st
                    break
                found = found or st
        if found == "confirmed":
            confirmed += 1
        elif found == "pending":
            pending += 1
        else:
            missing.append(h)
    # A pool lives in memory: a transaction that only the acknowledging node held (not yet relayed,
    # or refused by its peers) goes with that node's SIGKILL. Such losses are counted; a loss with
    # no kill of the acknowledging node after the acknowledgement fails the soak.
    lost_to_kill = [h for h in missing
                    if any(i == txs.acked[h][0] and t >= txs.acked[h][1] for i, t in kills)]
    unexplained = [h for h in missing if h not in lost_to_kill]
    if unexplained:
        failures.append(f"{len(unexplained)} acknowledged transactions neither confirmed nor pending "
                        "on a node that was not killed since: " + ", ".join(m[:16] for m in unexplained[:10]))

    wrk_out = []
    for w in wrk:
        try:
            out, _ = w.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            w.kill()
            out, _ = w.communicate()
        wrk_out.append(out)
    for n in nodes:
        n.sample()
        n.stop(signal.SIGTERM)
    hostile.server.close()

    reports = [f for f in os.listdir(root) if f.startswith("sanitizer")]
    for n in nodes:
        with open(os.path.join(root, f"node{n.index}.log"), errors="replace") as f:
            text = f.read()
        for mark in SANITIZER_MARKS:
            if mark in text:
                failures.append(f"node{n.index}: sanitizer report in its log ({mark})")
                break
    if reports:
        failures.append("sanitizer reports: " + ", ".join(os.path.join(root, r) for r in reports))

    memory = {}
    for n in nodes:
        if n.rss:
            warm = [kb for t, kb, pid in n.rss if t - start >= 20] or [kb for _, kb, _ in n.rss]
            memory[f"node{n.index}"] = {"start_mb": round(warm[0] / 1024, 1),
                                        "peak_mb": round(max(kb for _, kb, _ in n.rss) / 1024, 1),
                                        "end_mb": round(n.rss[-1][1] / 1024, 1),
                                        "starts": n.starts, "peak_sockets": n.peak_sockets}
            # The last sample of each minute of the run, to tell a level from a climb; a restart
            # shows as a drop.
            by_minute = {}
            for t, kb, _ in n.rss:
                by_minute[int((t - start) // 60)] = round(kb / 1024, 1)
            memory[f"node{n.index}"]["mb_by_minute"] = [by_minute[m] for m in sorted(by_minute)]
    wrk_requests = []
    for out in wrk_out:
        for line in out.splitlines():
            if "requests in" in line:
                wrk_requests.append(int(line.split()[0]))
    figures = {
        "duration_s": round(stopped - start, 1),
        "final_height": final["height"],
        "converged_after_s": None if converged_after is None else round(converged_after, 2),
        "tx_acknowledged": len(txs.acked), "tx_confirmed": confirmed, "tx_pending": pending,
        "tx_missing": len(missing), "tx_lost_with_killed_node": len(lost_to_kill), "wrk_requests": wrk_requests, **counts,
        "memory_per_node": memory, "load_thread_errors": len(errors),
    }
    print(json.dumps(figures, indent=1))
    for e in errors[:20]:
        print("load error:", e)
    for f in failures:
        print("FAIL", f)
    if failures or args.keep:
        print(f"files kept in {root}")
    else:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
