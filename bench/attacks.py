#!/usr/bin/env python3
"""The fourth round of hostile checks, rerun on a release node with one figure each beside its aim:

1. slow peer: a peer that answers /submitTxs 404 and holds every /submitTx and /submitBlock 25 s,
   beside an honest node; 25-transaction batches posted to the node, then a block mined: seconds
   until the honest node's /head is that block (aim < 1 s), and whether both peers are still in
   the node's book after more batches and a second block;
2. listed web server: a peer whose /addr lists 4,000 paths of one web server that is no node:
   requests that server receives a minute (aim: a few) and the node's log extrapolated to an hour;
3. HEAD /events: 64 HEAD requests (connections kept open) and then a GET: the GET's status (aim
   200);
4. pool bound: a pool of 4,900 entries, then eight switches that each abandon a block of 500
   transfers for two empty blocks: the largest /status mempool count seen (aim <= 5000);
5. announcements: eight ports of another host (a network namespace) that accept and never answer,
   announced to the node: the operator's local POST /mine time while they are checked (aim < 1 s),
   and an honest host's announcement meanwhile;
6. old-block readers: a chain of 200 blocks of 499 transfers to one address and one proof of one
   digest each, 170 empty blocks below them; blocks posted to /submitBlock alone, under eight
   /proofs?limit=1 readers and under eight /address page readers of blocks below the newest 128:
   acceptance p50 and max (aim: within 2x of the time alone);
7. edited block file: an amount changed in a block file below the newest 128, its Hash kept:
   the /block?height=H answer (aim 500 "block file damaged") and the log line.

The chains of checks 4, 6 and 7 are built here (norvtest's build_block) with their proof of work:
170 empty blocks two block times apart bring the difficulty from 18 bits down to 1, which makes
every later block cheap. They are kept in $TMPDIR/norv-bench-attacks-* and reused.

Loopback addresses only, and the namespaces of test/functional/hosts.py for check 5 (skipped with
the reason when they cannot be made). Each check is bounded in time; the whole run takes about five
minutes.
Usage: python3 bench/attacks.py [checks...]   (slow, listed, head, pool, announce, readers, edited)
"""
import argparse
import base64
import hashlib
import json
import multiprocessing
import os
import random
import socket
import statistics
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "test", "functional"))
sys.path.insert(0, os.path.join(ROOT, "bench", "lib"))
os.environ.setdefault("NORVD", os.path.join(ROOT, "build/release/src/norvd"))
os.environ.setdefault("NORVCTL", os.path.join(ROOT, "build/release/src/norvctl"))

from norvtest import (NETWORK_OK, FakeNode, Key, Node, SilentListener, b64, build_block,  # noqa: E402
                      request, signing_bytes, transfer, wait_for)
from procs import cpu_seconds  # noqa: E402

RESULTS = []  # (check, figure, aim)


def report(check, figure, aim):
    RESULTS.append((check, figure, aim))
    print(f"{check}: {figure}   (aim: {aim})", flush=True)


def key(name):
    """A key of its own for each name, the same in every run (the kept chains use them)."""
    return Key(hashlib.sha256(b"norv-bench-attacks/" + name.encode()).digest())


def post_txs(node, txs):
    """Posts transactions to /submitTxs in batches of at most 1000; the statuses of the items."""
    out = []
    for i in range(0, len(txs), 1000):
        s, _, body = node.post("/submitTxs", txs[i:i + 1000])
        assert s == 200, (s, body[:200])
        out += json.loads(body)
    return out


def mempool(node):
    return node.get_json("/status")["mempool"]


# ---- Chains built offline ----

def next_bits(branch):
    """The target bits of the block after branch[-1] (branch: the blocks from genesis, by height)."""
    tip = branch[-1]
    if tip["Height"] == 0 or tip["Height"] % 10:
        return 18 if tip["Height"] == 0 else tip["TargetBits"]
    actual = tip["TimeUTC"] - branch[tip["Height"] - 10]["TimeUTC"]
    if actual < 600:
        return tip["TargetBits"] + 1
    if actual > 600:
        return max(tip["TargetBits"] - 1, 1)
    return tip["TargetBits"]


def extend(branch, txs=(), t=None, miner=None):
    """A solved block on branch[-1] at the bits the chain asks for, appended to branch."""
    t = max(int(time.time()), branch[-1]["TimeUTC"]) if t is None else t
    b = build_block(branch[-1], miner or key("miner").addr, list(txs), t=t, bits=next_bits(branch))
    branch.append(b)
    return b


def kept(name, build):
    """The blocks of a kept chain file, built by build() when it is missing."""
    path = os.path.join(tempfile.gettempdir(), f"norv-bench-attacks-{name}.jsonl")
    if os.path.exists(path):
        with open(path) as f:
            return [json.loads(line) for line in f]
    blocks = build()
    with open(path + ".tmp", "w") as f:
        for b in blocks:
            f.write(json.dumps(b) + "\n")
    os.replace(path + ".tmp", path)
    return blocks


def descent(genesis):
    """170 empty blocks two block times apart from genesis: the difficulty falls to 1 bit."""
    def build():
        branch = [genesis]
        for h in range(1, 171):
            extend(branch, t=genesis["TimeUTC"] + 120 * h)
        return branch[1:]
    return kept(f"descent-{genesis['Hash'][:8].replace('/', '_')}", build)


def post_blocks(node, blocks):
    for b in blocks:
        s, _, body = node.post("/submitBlock", b)
        assert s in (200, 202), (b["Height"], s, body[:200])


def proof_at(k, digest, nonce, t, fee=1000):
    tx = {"Type": 2, "PubKey": b64(k.pub), "Nonce": nonce, "Fee": fee, "TimeUTC": t, "To": "",
          "Amount": 0, "ProofHash": b64(digest), "ProofType": 1, "Pointer": "", "Sig": None}
    tx["Sig"] = b64(k.sk.sign(signing_bytes(tx)))
    return tx


# ---- 1. One slow peer ----

def slow_peer():
    a = Node()
    b = Node()
    miner = Key.from_file(os.path.join(a.datadir, "miner.key"))
    senders = [key(f"slow-{i}") for i in range(24)]
    sink = key("slow-sink").addr
    slow = None
    try:
        a.mine()
        funded = post_txs(a, [transfer(miner, s.addr, 10**7, nonce=i + 1) for i, s in enumerate(senders)])
        assert all(r.get("ok") for r in funded), funded
        a.mine()
        assert mempool(a) == 0
        for h in (1, 2):  # the honest node holds the chain before the peers are named
            s, _, body = b.post("/submitBlock", a.get("/block?height=%d" % h)[1])
            assert s in (200, 202), body
        genesis = a.get("/block?height=0")[1]
        slow = FakeNode({"/network": NETWORK_OK, "/head": (200, genesis),
                         "/addr": (200, {"peers": []}),
                         "/mempool/raw": (200, '{"count":0,"txs":[]}'),
                         "/submitTxs": (404, "404 page not found\n"),
                         "/submitTx": (200, "ok", None, 25),
                         "/submitBlock": (200, "ok", None, 25)}, hosts=("127.0.3.1",))
        a.add_peer(slow)
        a.add_peer(b)

        def batches(keys):
            for k in keys:
                statuses = post_txs(a, [transfer(k, sink, 1, nonce=n) for n in range(1, 26)])
                assert all(r.get("ok") for r in statuses), statuses

        def relayed_block(pool):
            # The batches reach the honest node first, then the block.
            start = time.perf_counter()
            wait_for(lambda: mempool(b) >= pool, timeout=20, step=0.01)
            txs_at.append(time.perf_counter() - start)
            mined = a.mine()["hash"]
            start = time.perf_counter()
            if not wait_for(lambda: b.head_hash(timeout=5) == mined, timeout=20, step=0.01):
                return None
            return time.perf_counter() - start

        txs_at = []
        batches(senders[:8])
        first = relayed_block(200)
        batches(senders[8:])
        second = relayed_block(400)
        time.sleep(12)  # past the relay's time-out on the slow peer
        third = relayed_block(0)
        book = a.get_json("/peers")["peers"]
        kept_peers = [p for p in (slow.base, b.base) if p in book]
        held = len(slow.asked("/submitTx"))
        how = "relayed" if "synced" not in b.stderr() else "relayed or synced"
        fmt = lambda s: "not within 20 s" if s is None else f"{s:.3f} s"
        report("1 slow peer",
               f"block at the honest node after {fmt(first)} (8 batches of 25 queued), "
               f"{fmt(second)} (16 more), {fmt(third)} (12 s later, empty); {how}; batches in the "
               f"honest pool after {', '.join(f'{x:.3f}' for x in txs_at[:2])} s; slow peer sent "
               f"{held} /submitTx; book keeps {len(kept_peers)} of 2 "
               f"({'both' if len(kept_peers) == 2 else kept_peers})",
               "< 1 s, neither peer banned")
    finally:
        a.stop()
        b.stop()
        if slow:
            slow.close()


# ---- 2. A peer listing one web server 4,000 times ----

def listed_server(seconds=180):
    n = Node()
    genesis = n.get("/block?height=0")[1]
    web = FakeNode(hosts=("127.0.7.1",))  # 404 to everything: a web server that is no node
    paths = [f"{web.base}/p{i}" for i in range(4000)]
    lister = FakeNode({"/network": NETWORK_OK, "/head": (200, genesis),
                       "/mempool/raw": (200, '{"count":0,"txs":[]}'),
                       "/addr": (200, {"peers": paths})}, hosts=("127.0.8.1",))
    try:
        size = os.path.getsize(n.log_path)
        cpu = cpu_seconds(n.proc.pid)
        start = time.monotonic()
        n.add_peer(lister)
        time.sleep(seconds)
        cpu = cpu_seconds(n.proc.pid) - cpu
        grown = os.path.getsize(n.log_path) - size
        at = [r.at - start for r in web.requests]
        minutes = [sum(1 for x in at if m * 60 <= x < (m + 1) * 60) for m in range(seconds // 60)]
        lists = len(lister.asked("/addr"))
        report("2 listed web server",
               f"{len(at)} requests in {seconds} s, by minute {minutes}; log {grown} bytes, "
               f"{grown * 3600 / seconds / 1e6:.3f} MB an hour; node CPU {cpu / seconds:.1%} of a "
               f"core; the lister was asked for its list {lists} times",
               "a few requests a minute")
    finally:
        lister.close()
        web.close()
        n.stop()


# ---- 3. HEAD /events ----

def head_events(count=64):
    n = Node()
    held = []
    try:
        answers = {}
        for _ in range(count):
            s = socket.create_connection((n.host, n.port), timeout=10)
            s.sendall(b"HEAD /events HTTP/1.1\r\nHost: x\r\n\r\n")
            head = b""
            while b"\r\n\r\n" not in head:
                data = s.recv(4096)
                if not data:
                    break
                head += data
            status = head.split(b" ", 2)[1].decode() if head else "none"
            answers[status] = answers.get(status, 0) + 1
            held.append(s)  # kept open, as the attack did
        conn = socket.create_connection((n.host, n.port), timeout=10)
        conn.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
        first = conn.recv(4096)
        status = int(first.split(b" ", 2)[1]) if first else None
        conn.close()
        metrics = n.get("/metrics")[1].decode()
        streams = [line for line in metrics.splitlines() if line.startswith("norv_event_streams ")]
        report("3 HEAD /events",
               f"GET /events after {count} HEAD (held open): {status}; HEAD answers {answers}; "
               f"{streams[0] if streams else 'no stream gauge'} at the end",
               "200")
    finally:
        for s in held:
            s.close()
        n.stop()


# ---- 4. The pool's bound under switches ----

def pool_bound(rounds=8, pool_senders=196):
    n = Node()
    genesis = n.get_json("/block?height=0")
    miner = key("miner")
    firsts = [key(f"pool-l1-{i}") for i in range(25)]
    leaves = [key(f"pool-l2-{i}-{j}") for i in range(25) for j in range(25)]
    sink = key("pool-sink").addr
    seen = [0]
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            try:
                seen[0] = max(seen[0], mempool(n))
            except OSError:
                pass
            time.sleep(0.01)
    sampler = threading.Thread(target=sample, daemon=True)
    try:
        main = [genesis] + descent(genesis)
        post_blocks(n, main[1:])
        now = int(time.time())
        fund1 = [transfer(miner, k.addr, 10**9, nonce=i + 1, time_utc=now) for i, k in enumerate(firsts)]
        fund2 = [transfer(k, leaves[i * 25 + j].addr, 3 * 10**7, nonce=j + 1, time_utc=now)
                 for i, k in enumerate(firsts) for j in range(25)]
        post_blocks(n, [extend(main, fund1), extend(main, fund2[:325]), extend(main, fund2[325:])])
        assert n.get_json("/status")["height"] == main[-1]["Height"]
        pool = [transfer(k, sink, 1, nonce=j, time_utc=now) for k in leaves[:pool_senders]
                for j in range(1, 26)]
        assert all(r.get("ok") for r in post_txs(n, pool))
        before = mempool(n)
        sampler.start()
        after_round = []
        attackers = iter(leaves[pool_senders:])
        start = time.perf_counter()
        for _ in range(rounds):
            senders = [next(attackers) for _ in range(20)]
            now = int(time.time())
            txs = [transfer(k, sink, 1, nonce=j, time_utc=now) for k in senders for j in range(1, 26)]
            abandoned = main + []
            x = extend(abandoned, txs, miner=key("pool-x").addr)
            post_blocks(n, [x])
            y = [extend(main, miner=key("pool-y").addr), extend(main, miner=key("pool-y").addr)]
            post_blocks(n, y)
            assert n.head_hash() == base64.b64decode(y[-1]["Hash"]).hex(), "no switch"
            after_round.append(mempool(n))
        elapsed = time.perf_counter() - start
        time.sleep(0.1)
        stop.set()
        sampler.join()
        dropped = [line for line in n.stderr().splitlines() if "[mempool] dropped" in line]
        counted = sum(int(line.split("[mempool] dropped ", 1)[1].split()[0]) for line in dropped)
        report("4 pool bound",
               f"largest mempool count seen {max(seen[0], *after_round)} (sampled every 10 ms and "
               f"after each switch); pool {before} before, after each of {rounds} switches "
               f"{after_round}; {rounds * 500} abandoned transfers in {elapsed:.1f} s; "
               f"{len(dropped)} log lines of drops, {counted} transactions dropped in all"
               + (f", last: {dropped[-1][:160]}" if dropped else ""),
               "<= 5000")
    finally:
        stop.set()
        n.stop()


# ---- 5. Announcements from another host ----

def announcements():
    try:
        from hosts import Hosts
    except ImportError as e:
        report("5 announcements", f"not run: {e}", "/mine < 1 s")
        return
    why = Hosts.unavailable()
    if why:
        report("5 announcements", f"not run: {why}", "/mine < 1 s")
        return
    hosts = Hosts(3)
    silent, honest = [], None
    try:
        node = hosts.node(1)
        with hosts.inside(2):
            silent = [SilentListener(host=hosts.address(2)) for _ in range(8)]
        with hosts.inside(3):
            honest = FakeNode({"/network": NETWORK_OK, "/addr": (200, {"peers": []}),
                               "/head": (200, node.get("/block?height=0")[1])},
                              hosts=(hosts.address(3),))
        announce = lambda i, peer: hosts.request(i, hosts.address(1), "POST", "/addPeer",
                                                 json.dumps({"peer": peer}),
                                                 {"Content-Type": "application/json"}, timeout=60)
        start = time.perf_counter()
        answers = {}
        for s in silent:
            st, _, body = announce(2, s.base)
            answers[(st, body.decode().strip())] = answers.get((st, body.decode().strip()), 0) + 1
        announced = time.perf_counter() - start
        st, _, body = announce(3, honest.base)
        honest_answer = (st, body.decode().strip())
        t_honest = time.perf_counter()
        mines = []
        honest_in = None
        until = time.perf_counter() + 35  # past the 30 s network checks
        while time.perf_counter() < until:
            t = time.perf_counter()
            node.mine()
            mines.append(time.perf_counter() - t)
            if honest_in is None and honest.base in node.get_json("/peers")["peers"]:
                honest_in = time.perf_counter() - t_honest
            time.sleep(1)
        report("5 announcements",
               f"/mine on host 1 during 8 silent announcements from host 2: max {max(mines):.3f} s, "
               f"median {statistics.median(mines):.3f} s over {len(mines)}; the 8 answered "
               f"{answers} in {announced:.2f} s; an honest host's announcement answered "
               f"{honest_answer}, in the book after "
               f"{'never (35 s)' if honest_in is None else f'{honest_in:.2f} s'}",
               "/mine < 1 s")
    finally:
        for s in silent:
            s.close()
        if honest:
            honest.close()
        hosts.close()


# ---- 6 and 7. Old blocks ----

FULL_BLOCKS = 200
PER_SENDER = [24] + [25] * 19  # 499 transfers and the proof: a block's 500 at most
ROWS = sum(PER_SENDER)
DIGEST = hashlib.sha256(b"norv-bench-attacks/digest").digest()


def old_chain(genesis):
    """The descent, one block funding 20 senders and a prover, then FULL_BLOCKS blocks of 499
    transfers to one address and a proof of DIGEST each, a block time apart."""
    def build():
        branch = [genesis] + descent(genesis)
        senders = [key(f"old-{i}") for i in range(20)]
        prover = key("old-prover")
        t = branch[-1]["TimeUTC"] + 60
        extend(branch, [transfer(key("miner"), k.addr, 2 * 10**9, nonce=i + 1, time_utc=t)
                        for i, k in enumerate(senders + [prover])], t=t)
        user = key("old-user").addr
        for b in range(FULL_BLOCKS):
            t += 60
            txs = [transfer(k, user, 1, nonce=b * per + j, time_utc=t)
                   for k, per in zip(senders, PER_SENDER) for j in range(1, per + 1)]
            txs.append(proof_at(prover, DIGEST, b + 1, t))
            extend(branch, txs, t=t)
        return branch[1:]
    return kept(f"old-{genesis['Hash'][:8].replace('/', '_')}-{FULL_BLOCKS}x{ROWS}", build)


def reader_process(port, kind, targets, seconds, out):
    """Eight threads reading old rows for `seconds` s; puts (requests, statuses, latencies)."""
    lat, statuses = [], {}
    lock = threading.Lock()
    end = time.time() + seconds

    def run():
        rnd = random.Random()
        while time.time() < end:
            t = time.perf_counter()
            try:
                s, _, _ = request("127.0.0.1", port, "GET", rnd.choice(targets), timeout=30)
            except OSError:
                s = "error"
            with lock:
                lat.append(time.perf_counter() - t)
                statuses[s] = statuses.get(s, 0) + 1
    threads = [threading.Thread(target=run) for _ in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    out.put((len(lat), statuses, statistics.median(lat) if lat else 0))


def old_blocks(blocks_per_phase=20, txs_per_block=50):
    n = Node()
    try:
        genesis = n.get_json("/block?height=0")
        chain = old_chain(genesis)
        start = time.perf_counter()
        post_blocks(n, chain)
        loaded = time.perf_counter() - start
        branch = [genesis] + chain
        tip = branch[-1]["Height"]
        first_full = tip - FULL_BLOCKS + 1
        old_top = tip - 128  # blocks below this height are read from their files
        user = key("old-user").addr
        digest_hex = DIGEST.hex()
        old_rows = (old_top - first_full) * ROWS
        old_proofs = old_top - first_full
        address_targets = [f"/address?addr={user}&offset={o}&limit=100"
                           for o in range(0, old_rows - 100, 97)]
        proof_targets = [f"/proofs?digest={digest_hex}&limit=1&offset={o}" for o in range(old_proofs)]
        # The checks of the answers the readers will get.
        s, body = n.get(address_targets[0])
        assert s == 200, (s, body[:200])
        s, body = n.get(proof_targets[-1])
        assert s == 200, (s, body[:200])

        senders = [key(f"old-{i}") for i in range(20)]
        nonces = {k.addr: FULL_BLOCKS * per for k, per in zip(senders, PER_SENDER)}
        sink = key("old-sink").addr

        def next_block():
            now = int(time.time())
            txs = []
            for i in range(txs_per_block // 25):
                k = senders[1 + (len(branch) * 2 + i) % (len(senders) - 1)]
                txs += [transfer(k, sink, 1, nonce=nonces[k.addr] + j, time_utc=now) for j in range(1, 26)]
                nonces[k.addr] += 25
            return extend(branch, txs, t=now)

        def phase(kind, targets):
            blocks = [next_block() for _ in range(blocks_per_phase)]
            out = multiprocessing.Queue()
            seconds = blocks_per_phase * 0.5 + 3
            proc = None
            if kind:
                proc = multiprocessing.Process(target=reader_process,
                                               args=(n.port, kind, targets, seconds, out))
                proc.start()
                time.sleep(2)  # the readers under way
            times = []
            for b in blocks:
                t = time.perf_counter()
                s, _, body = n.post("/submitBlock", b)
                times.append(time.perf_counter() - t)
                assert s in (200, 202), (s, body[:200])
                time.sleep(0.4)
            reads = None
            if proc:
                reads = out.get(timeout=seconds + 60)
                proc.join()
            return times, reads

        figures = {}
        for kind, targets in ((None, None), ("proofs", proof_targets), ("address", address_targets),
                              (None, None)):
            times, reads = phase(kind, targets)
            label = kind or "alone"
            if label in figures:
                figures[label][0].extend(times)
            else:
                figures[label] = (times, reads)
        alone = statistics.median(figures["alone"][0])
        parts = []
        for label, (times, reads) in figures.items():
            p50 = statistics.median(times)
            part = f"{label}: p50 {p50 * 1000:.1f} ms, max {max(times) * 1000:.1f} ms"
            if reads:
                count, statuses, rp50 = reads
                part += (f" ({p50 / alone:.2f}x; readers: {count} answers {statuses}, "
                         f"p50 {rp50 * 1000:.1f} ms)")
            parts.append(part)
        report("6 old-block readers",
               f"acceptance of blocks of {txs_per_block} transfers at height {tip + 1}+ "
               f"(chain loaded in {loaded:.1f} s, old rows in heights {first_full}-{old_top - 1}): "
               + "; ".join(parts),
               "within 2x of alone")
        edited_file(n, first_full, old_top)
    finally:
        n.stop()


def edited_file(n, first_full, old_top):
    """Edits an amount in two old block files, their Hash kept: the funding block below the full
    ones, which nothing has read since the node took it, and a full block the readers read (held
    among the node's 64 last read blocks, so first pushed out by reads of the other old ones)."""
    answers = []
    for height, evict in ((first_full - 1, False), (first_full + 10, True)):
        path = os.path.join(n.datadir, "blocks", f"{height:020d}.json")
        with open(path) as f:
            block = json.load(f)
        block["Txs"][1]["Amount"] += 1000
        with open(path, "w") as f:
            json.dump(block, f)
        others = [h for h in range(first_full, old_top) if h != height]
        if evict:
            for h in others:
                assert n.get(f"/block?height={h}")[0] == 200
        s, body = n.get(f"/block?height={height}")
        text = body.decode(errors="replace").strip()
        if s == 200:
            text = ("the edited block" if json.loads(body)["Txs"][1]["Amount"] == block["Txs"][1]["Amount"]
                    else "the block as the chain holds it")
        answers.append(f"height {height}{f' (after reads of {len(others)} other old blocks)' if evict else ''}: {s} {text[:60]!r}")
    # The rows of the second block, whose file no longer holds what the chain does.
    status, body = n.get(f"/address?addr={key('old-user').addr}&offset={10 * ROWS}&limit=10")
    page = f"{status}, {len(json.loads(body)['txs'])} of 10 rows" if status == 200 else f"{status} {body[:60]!r}"
    time.sleep(0.2)
    lines = [line for line in n.stderr().splitlines() if "damaged" in line]
    report("7 edited block file",
           "/block " + "; ".join(answers) + f"; an /address page of 10 rows of the second: {page}; {len(lines)} log lines, "
           f"last: "
           f"{lines[-1][:220] if lines else 'none'}",
           '500 "block file damaged", logged, never the edited block')


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("checks", nargs="*",
                    help="slow, listed, head, pool, announce, readers, edited (default: all; "
                         "readers includes edited)")
    args = ap.parse_args()
    checks = args.checks or ["slow", "listed", "head", "pool", "announce", "readers"]
    started = time.monotonic()
    for c in checks:
        {"slow": slow_peer, "listed": listed_server, "head": head_events, "pool": pool_bound,
         "announce": announcements, "readers": old_blocks, "edited": old_blocks}[c]()
    print(f"\n{'check':<22} aim / figure   ({time.monotonic() - started:.0f} s in all)")
    for check, figure, aim in RESULTS:
        print(f"{check:<22} {aim}\n{'':<22} {figure}")


if __name__ == "__main__":
    main()
