#!/usr/bin/env python3
"""The adversarial checks of a hostile peer, measured on a real node (release build by default):

1. book share: one listener lists itself under 300 aliases (other paths), then 300 addresses
   across 127.0.x.y that it also answers on: how many book entries that one party holds;
2. restart: a node whose peers file lists N saved peers (and -peer/-seeds) that accept and never
   answer: seconds until it serves /health;
3. endless block: a peer whose /block answer never ends: the node's peak resident memory (VmHWM)
   and what it keeps (VmRSS) after a minute of it, against an idle node;
4. logs: 12 peers whose heads (with their proof of work) claim height 10^15 and whose /block
   answers 404 with 64 KiB of control bytes: the node's log per hostile peer and hour, its longest
   line and its CPU, over a minute;
6. groups: one party answering on 2 addresses in each of 64 /16 networks that all list each
   other, listed once by an honest peer, which lists two more honest peers 15 s later: seconds
   until both are in the book, and the party's share of the book then and a minute later;
5. saved: 128 silent saved peers and an answering -peer: seconds until the -peer is in the book
   and until discovery asks it for its list.

Everything runs on loopback addresses; each check is bounded in time.
Usage: NORVD=build/release/src/norvd python3 bench/hostile_peers.py [--hanging 20]
"""
import argparse
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "test", "functional"))
sys.path.insert(0, os.path.join(HERE, "lib"))
os.environ.setdefault("NORVD", "build/release/src/norvd")
os.environ.setdefault("NORVCTL", "build/release/src/norvctl")

from norvtest import NETWORK_OK, FakeNode, Key, Node, SilentListener, build_block  # noqa: E402
from procs import cpu_seconds, status_kib  # noqa: E402


def mem(n):
    """Peak and current resident memory in MB."""
    return status_kib(n.proc.pid, "VmHWM") // 1024, status_kib(n.proc.pid, "VmRSS") // 1024


def book_share():
    n = Node()
    genesis = n.get("/head")[1]
    aliases = [""] + [f"/a{i}" for i in range(300)]
    fake = None

    def addr(req, host, body):
        return 200, json.dumps({"peers": [fake.base + a for a in aliases[1:]] + fake.bases[1:]})

    routes = {}
    for a in aliases:
        routes[a + "/network"] = NETWORK_OK
        routes[a + "/head"] = (200, genesis)
        routes[a + "/mempool/raw"] = (200, '{"count":0,"txs":[]}')
        routes[a + "/addr"] = addr
    hosts = [f"127.0.{1 + i // 250}.{1 + i % 250}" for i in range(300)]
    fake = FakeNode(routes, hosts=hosts)
    try:
        # Learnt through an honest-looking peer's list, so that none of it is operator-named.
        lister = FakeNode({"/network": NETWORK_OK, "/head": (200, genesis),
                           "/mempool/raw": (200, '{"count":0,"txs":[]}'),
                           "/addr": (200, json.dumps({"peers": [fake.base]}))}, hosts=["127.9.0.1"])
        n.post("/addPeer", {"peer": lister.base})
        time.sleep(30)
        book = n.get_json("/peers")["peers"]
        party = [p for p in book if not p.startswith(lister.base)]
        print(f"book share: the party holds {len(party)} of {len(book)} entries "
              f"(it listed {len(aliases) - 1} aliases and {len(hosts) - 1} other addresses; "
              f"book bound 128)")
        lister.close()
    finally:
        fake.close()
        n.stop()


def restart(hanging):
    silent = [SilentListener(f"127.0.4.{i}") for i in range(1, hanging + 3)]
    datadir = tempfile.mkdtemp(prefix="norv-hostile-")
    with open(os.path.join(datadir, "peers.json"), "w") as f:
        json.dump({"peers": [s.base for s in silent[:hanging]]}, f)
    start = time.time()
    n = Node("-peer", silent[hanging].base, "-seeds", silent[hanging + 1].base,
             datadir=datadir, wait=False)
    try:
        n.wait_ready(timeout=120)
        print(f"restart: serving after {time.time() - start:.2f} s with {hanging} hanging saved "
              f"peers, a hanging -peer and a hanging seed")
    finally:
        n.stop()
        for s in silent:
            s.close()


def endless_block():
    idle = Node()
    genesis = json.loads(idle.get("/head")[1])
    time.sleep(5)
    idle_hwm, idle_rss = mem(idle)
    idle.stop()

    n = Node()
    served = [0]

    def endless(req, host, body):
        # A block answer that never ends: chunks for as long as the node reads.
        req.send_response(200)
        req.end_headers()
        chunk = b" " * (1 << 20)
        req.wfile.write(b"[")
        try:
            while True:
                req.wfile.write(chunk)
                served[0] += len(chunk)
        except OSError:
            return None

    high = build_block(dict(genesis, Height=4), Key().addr)
    peer = FakeNode({"/network": NETWORK_OK, "/head": (200, json.dumps(high)), "/block": endless})
    try:
        n.post("/addPeer", {"peer": peer.base})
        cpu = cpu_seconds(n.proc.pid)
        time.sleep(60)
        cpu = cpu_seconds(n.proc.pid) - cpu
        hwm, rss = mem(n)
        fails = n.stderr().count("block answer larger than")
        print(f"endless block: {fails} answers abandoned in 60 s, {served[0] >> 20} MiB sent; "
              f"peak RSS {hwm} MB, RSS {rss} MB (idle node: peak {idle_hwm} MB, RSS {idle_rss} MB), "
              f"CPU {cpu / 60:.1%} of a core")
    finally:
        peer.close()
        n.stop()


def log_flood(peers=12, seconds=60):
    n = Node()
    genesis = n.head()
    tall = json.dumps(build_block(dict(genesis, Height=10**15 - 1), Key().addr))
    junk = bytes(range(1, 32)) * 2114
    fakes = [FakeNode({"/network": NETWORK_OK, "/head": (200, tall), "/block": (404, junk)},
                      hosts=(f"127.0.9.{i + 1}",)) for i in range(peers)]
    try:
        for f in fakes:
            n.add_peer(f)
        size = os.path.getsize(n.log_path)
        cpu = cpu_seconds(n.proc.pid)
        time.sleep(seconds)
        cpu = cpu_seconds(n.proc.pid) - cpu
        grown = os.path.getsize(n.log_path) - size
        longest = max(len(line) for line in n.stderr().splitlines())
        per_hour = grown / peers * 3600 / seconds
        print(f"logs: {peers} hostile peers, {grown} bytes of log in {seconds} s: "
              f"{per_hour / 1e6:.3f} MB an hour per peer; longest line {longest} bytes; "
              f"CPU {cpu / seconds:.1%} of a core")
    finally:
        for f in fakes:
            f.close()
        n.stop()


def saved_peers(count=128):
    silent = [SilentListener(f"127.0.5.{i % 250 + 1}") for i in range(count)]
    honest = FakeNode({"/network": NETWORK_OK, "/addr": (200, {"peers": []})}, hosts=("127.0.6.1",))
    datadir = tempfile.mkdtemp(prefix="norv-hostile-")
    with open(os.path.join(datadir, "peers.json"), "w") as f:
        json.dump({"peers": [s.base for s in silent]}, f)
    start = time.time()
    n = Node("-peer", honest.base, datadir=datadir, wait=False)
    try:
        n.wait_ready(timeout=120)
        admitted = asked = None
        while time.time() - start < 60 and (admitted is None or asked is None):
            if admitted is None and honest.base in n.get_json("/peers")["peers"]:
                admitted = time.time() - start
            if asked is None and honest.asked("/addr"):
                asked = time.time() - start
            time.sleep(0.05)
        print(f"saved: {count} silent saved peers: the -peer admitted after {admitted} s, "
              f"discovery asked it after {asked} s")
    finally:
        n.stop()
        honest.close()
        for s in silent:
            s.close()


def groups():
    n = Node()
    genesis = n.get("/head")[1]
    hosts = [f"127.{10 + g}.0.{i}" for g in range(64) for i in (1, 2)]
    routes = {"/network": NETWORK_OK, "/head": (200, genesis),
              "/mempool/raw": (200, '{"count":0,"txs":[]}')}
    party = FakeNode(routes, hosts=hosts)
    party.routes["/addr"] = (200, {"peers": party.bases})
    honest = [FakeNode(dict(routes, **{"/addr": (200, {"peers": []})}), hosts=(f"127.{200 + i}.0.1",))
              for i in range(3)]
    lister = honest[0]
    lister.routes["/addr"] = (200, {"peers": [party.bases[0]]})
    share = lambda: sum(p.startswith(tuple(party.bases)) for p in n.get_json("/peers")["peers"])
    try:
        n.add_peer(lister)
        time.sleep(15)
        before = share()
        lister.routes["/addr"] = (200, {"peers": [party.bases[0], honest[1].base, honest[2].base]})
        start = time.time()
        admitted = None
        while time.time() - start < 60:
            book = n.get_json("/peers")["peers"]
            if all(h.base in book for h in honest[1:]):
                admitted = time.time() - start
                break
            time.sleep(0.2)
        after = share()
        time.sleep(60)
        book = n.get_json("/peers")["peers"]
        print(f"groups: the party held {before} of {len(book)} entries after 15 s; the two honest "
              f"peers listed then were in the book after {admitted} s (party: {after}); a minute "
              f"later the party holds {share()}, honest peers in the book: "
              f"{sum(h.base in book for h in honest)} of 3")
    finally:
        party.close()
        for h in honest:
            h.close()
        n.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hanging", type=int, default=20)
    ap.add_argument("checks", nargs="*", help="book, restart, endless, logs, saved, groups (default: all)")
    args = ap.parse_args()
    for check in args.checks or ["book", "restart", "endless", "logs", "saved", "groups"]:
        if check == "book":
            book_share()
        elif check == "restart":
            restart(args.hanging)
            restart(128)
        elif check == "endless":
            endless_block()
        elif check == "logs":
            log_flood()
        elif check == "saved":
            saved_peers()
        elif check == "groups":
            groups()


if __name__ == "__main__":
    main()
