#!/usr/bin/env python3
"""A network of many release nodes on one machine: how fast a block reaches every node, what it costs
each node, and how the network heals after a partition.

For each size N: N nodes on 127.0.1.1 .. 127.0.1.N (one port), each given -seeds of three random
earlier nodes and left to discover the rest, -advertise'd at their own address. Then:
  1. idle: CPU per node over --idle seconds with no blocks;
  2. blocks: --blocks blocks, one every --interval seconds mined at a random node (/mine), with a
     stream of transfers posted to random nodes; per block, the time from /mine's answer until every
     node's /status shows it (polled round-robin over kept-alive connections; the poll's round time
     is the resolution), and from each node's /metrics the requests and bytes it served and
     fetched per block;
  3. partition: every node restarted with seeds and peers only from its half, --partition seconds of
     mining on each side (and more on the first until its branch is longer and heavier),
     then joined by /addPeer between three nodes of each half; the time until one head holds
     everywhere.
Prints one table row per size. Loopback only; every node is stopped at the end.

With --hosts, each node runs on a host of its own: a network namespace (test/functional/hosts.py)
whose only link is a TUN device served by lib/link_relay.py, which carries every packet between
two hosts after a one-way --delay with --jitter, drops --loss of them, and whose sending is limited
to --rate by a tbf queue. Node i + 1 listens on every address of host i + 1 and advertises
http://10.77.0.(i+1); every node but the first is given the first alone as its seed; the script
reaches each node through its host's loopback. The partition cuts the links between the halves
in the relay (the nodes keep running and keep their books) and mends them; "lost" is the relay's
count of packets relayed, queue drops, losses and cuts. Needs root.

Usage: bench/network_sim.py [--nodes 8 16 32 64] [--blocks 30] [--interval 2] [--idle 30]
                            [--partition 60] [--norvd build/release/src/norvd]
                            [--hosts [--delay 40] [--jitter 10] [--loss 0.005] [--rate 20mbit]]
"""
import argparse
import http.client
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "test", "functional"))
from procs import cpu_seconds, status_kib  # noqa: E402
from norvtest import Key, transfer  # noqa: E402
from hosts import Hosts  # noqa: E402

PORT = 18480


def parse_metrics(text):
    """{(name, labels text): value} of a Prometheus text answer (samples only)."""
    out = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        key, _, value = line.rpartition(" ")
        name, _, labels = key.partition("{")
        out[(name, labels.rstrip("}"))] = float(value)
    return out


def total(metrics, name, labels_contain=""):
    return sum(v for (n, l), v in metrics.items() if n == name and labels_contain in l)


class Conn:
    """One kept-alive connection to a node, opened again after a failure. With hosts, the node
    runs on host `index` + 1 and is reached through that host's loopback."""

    def __init__(self, host, hosts=None, index=None):
        self.host = host
        self.hosts, self.index = hosts, index
        self.conn = None

    def clone(self):
        return Conn(self.host, self.hosts, self.index)

    def request(self, method, path, body=None, timeout=30):
        for attempt in range(2):
            if self.conn is None:
                if self.hosts is None:
                    self.conn = http.client.HTTPConnection(self.host, PORT, timeout=timeout)
                else:
                    self.conn = self.hosts.connect(self.index + 1, "127.0.0.1", PORT, timeout)
            try:
                headers = {"Content-Type": "application/json"} if body is not None else {}
                self.conn.request(method, path, body=body, headers=headers)
                r = self.conn.getresponse()
                return r.status, r.read()
            except (OSError, http.client.HTTPException):
                self.conn.close()
                self.conn = None
                if attempt == 1:
                    raise
        raise AssertionError("unreachable")

    def get_json(self, path):
        s, b = self.request("GET", path)
        if s != 200:
            raise RuntimeError(f"{self.host}{path}: {s} {b[:200]!r}")
        return json.loads(b)


class SimNode(Conn):
    """A node on 127.0.1.(index + 1), or with hosts on host index + 1 (listening on all of its
    addresses, advertised at its address on the links)."""

    def __init__(self, norvd, index, root, hosts=None):
        self.norvd = norvd
        if hosts is None:
            super().__init__(f"127.0.1.{index + 1}")
        else:
            super().__init__(hosts.address(index + 1), hosts, index)
        self.base = f"http://{self.host}:{PORT}"
        self.datadir = os.path.join(root, f"n{index}")
        self.log_path = os.path.join(root, f"n{index}.log")
        self.proc = None

    def start(self, seeds):
        listen = self.host if self.hosts is None else "0.0.0.0"
        args = [self.norvd, "-datadir", self.datadir, "-rpc", f"{listen}:{PORT}",
                "-advertise", self.base]
        if seeds:
            args += ["-seeds", ",".join(s.base for s in seeds)]
        self.log = open(self.log_path, "a")
        enter = None if self.hosts is None else self.hosts.enter_in_child(self.index + 1)
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=self.log,
                                     preexec_fn=enter)
        self.conn = None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        self.conn = None

    def metrics(self):
        s, b = self.request("GET", "/metrics")
        return parse_metrics(b.decode()) if s == 200 else {}

    def wait_ready(self, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.request("GET", "/health", timeout=1)[0] == 200:
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise TimeoutError(f"{self.base} did not start: see {self.log_path}")

    def cpu(self):
        return cpu_seconds(self.proc.pid)


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


class Transfers(threading.Thread):
    """Posts a transfer from one funded key every `spacing` seconds to a random node, until stopped."""

    def __init__(self, key, nodes, spacing=0.5):
        super().__init__(daemon=True)
        self.key, self.nodes, self.spacing = key, nodes, spacing
        self.stopping = threading.Event()
        self.sent = self.refused = 0

    def run(self):
        conns = [n.clone() for n in self.nodes]  # apart from the poller's
        nonce = None
        while not self.stopping.wait(self.spacing):
            conn = random.choice(conns)
            try:
                if nonce is None:
                    nonce = conn.get_json(f"/balance?addr={self.key.addr}")["nonce"] + 1
                tx = transfer(self.key, Key().addr, 1000, fee=1000, nonce=nonce)
                s, b = conn.request("POST", "/submitTx", json.dumps(tx), timeout=10)
            except (OSError, RuntimeError, http.client.HTTPException):
                continue
            if s == 200:
                nonce += 1
                self.sent += 1
            else:
                self.refused += 1
                nonce = None  # ask again: a reorganisation may have dropped some


def wait_heads(nodes, want_hash, deadline):
    """Polls every node's /status until all show want_hash; returns seconds until each did."""
    t0 = time.monotonic()
    reached = {}
    while len(reached) < len(nodes) and time.monotonic() < deadline:
        for n in nodes:
            if n.base in reached:
                continue
            try:
                if n.get_json("/status")["head_hash"] == want_hash:
                    reached[n.base] = time.monotonic() - t0
            except (OSError, RuntimeError, http.client.HTTPException):
                pass
    return reached


def one_head(nodes):
    heads = set()
    for n in nodes:
        try:
            heads.add(n.get_json("/status")["head_hash"])
        except (OSError, RuntimeError, http.client.HTTPException):
            heads.add(None)
    return len(heads) == 1 and None not in heads


def start_nodes(nodes, seeds_of):
    for n in nodes:
        n.start(seeds_of(n))
    for n in nodes:
        n.wait_ready()


class Relay:
    """The links between the hosts (lib/link_relay.py), as a process fed commands."""

    def __init__(self, hosts, args):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "lib", "link_relay.py"), "--netns-prefix",
             hosts.prefix, "--hosts", str(hosts.count), "--delay", str(args.delay), "--jitter",
             str(args.jitter), "--loss", str(args.loss), "--rate", args.rate],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the link relay did not start")

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip() if line == "stats" else None

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(10)


def run(size, args):
    root = tempfile.mkdtemp(prefix=f"norv-sim{size}-")
    hosts = relay = None
    if args.hosts:
        hosts = Hosts(size, bridge=False)
        relay = Relay(hosts, args)
    nodes = [SimNode(args.norvd, i, root, hosts) for i in range(size)]
    rng = random.Random(size)
    if args.hosts:
        # As on separate machines: every node is given the first one alone.
        seeds = {n.base: nodes[:1] if i > 0 else [] for i, n in enumerate(nodes)}
    else:
        seeds = {n.base: rng.sample(nodes[:i], min(3, i)) for i, n in enumerate(nodes)}
    row = {"nodes": size}
    try:
        start_nodes(nodes, lambda n: seeds[n.base])
        # Discovery and announcements settle.
        time.sleep(args.settle)

        cpu0 = {n.base: n.cpu() for n in nodes}
        m0 = {n.base: n.metrics() for n in nodes}
        time.sleep(args.idle)
        cpu1 = {n.base: n.cpu() for n in nodes}
        m1 = {n.base: n.metrics() for n in nodes}
        idle_cpu = [(cpu1[b] - cpu0[b]) * 60 / args.idle for b in cpu0]
        row["peers"] = statistics.mean(total(m1[b], "norv_peers", 'state="usable"') for b in m1)
        row["idle_cpu_per_min"] = statistics.mean(idle_cpu)
        row["idle_served_per_s"] = statistics.mean(
            (total(m1[b], "norv_http_requests_total") - total(m0[b], "norv_http_requests_total"))
            / args.idle for b in m1)

        # The first block at node 0 funds the transfers' sender.
        first = nodes[0]
        first.request("POST", "/mine")
        funder = Key.from_file(os.path.join(first.datadir, "miner.key"))
        wait_heads(nodes, first.get_json("/status")["head_hash"], time.monotonic() + 30)
        sender = Transfers(funder, nodes, args.tx_spacing)
        sender.start()

        times, slowest = [], []
        m0 = {n.base: n.metrics() for n in nodes}
        cpu0 = {n.base: n.cpu() for n in nodes}
        start = time.monotonic()
        for i in range(args.blocks):
            at = time.monotonic()
            miner = rng.choice(nodes)
            s, b = miner.request("POST", "/mine", timeout=120)
            if s != 200:
                raise RuntimeError(f"/mine at {miner.base}: {s} {b[:200]!r}")
            mined = json.loads(b)["hash"]
            reached = wait_heads(nodes, mined, time.monotonic() + 60)
            if len(reached) < len(nodes):
                print(f"  block {i} (mined at {miner.host}): not everywhere within 60 s",
                      file=sys.stderr, flush=True)
                for n in nodes:
                    if n.base not in reached:
                        m = n.metrics()
                        print(f"    {n.host}: {n.get_json('/sync')}, peers usable "
                              f"{total(m, 'norv_peers', 'usable')} banned "
                              f"{total(m, 'norv_peers', 'banned')}, log {n.log_path}",
                              file=sys.stderr, flush=True)
            times.append(max(reached.values()) if len(reached) == len(nodes) else float("inf"))
            time.sleep(max(0.0, at + args.interval - time.monotonic()))
        elapsed = time.monotonic() - start
        sender.stopping.set()
        sender.join()
        cpu1 = {n.base: n.cpu() for n in nodes}
        m1 = {n.base: n.metrics() for n in nodes}
        blocks = args.blocks

        def per_block(name, labels=""):
            return statistics.mean(
                (total(m1[b], name, labels) - total(m0[b], name, labels)) / blocks for b in m1)

        row.update({
            "p50": percentile(times, 50), "p90": percentile(times, 90),
            "p99": percentile(times, 99), "max": max(times),
            "served_req_per_block": per_block("norv_http_requests_total"),
            "served_kb_per_block": per_block("norv_http_sent_bytes_total") / 1024,
            "received_kb_per_block": per_block("norv_http_received_bytes_total") / 1024,
            "fetched_req_per_block": per_block("norv_client_requests_total"),
            "fetched_kb_per_block": per_block("norv_client_received_bytes_total") / 1024,
            "submit_block_per_block": per_block("norv_http_requests_total", 'route="/submitBlock"'),
            # The chain's mean time to take a posted block, in ms (files and fsyncs included).
            "accept_ms": 1000 * statistics.mean(
                (total(m1[b], "norv_block_acceptance_duration_seconds_sum")
                 - total(m0[b], "norv_block_acceptance_duration_seconds_sum"))
                / max(1.0, total(m1[b], "norv_block_acceptance_duration_seconds_count")
                      - total(m0[b], "norv_block_acceptance_duration_seconds_count"))
                for b in m1),
            "busy_cpu_per_min": statistics.mean((cpu1[b] - cpu0[b]) * 60 / elapsed for b in cpu0),
            "orphans": sum(total(m1[b], "norv_blocks_orphaned_total") for b in m1),
            "reorgs": sum(total(m1[b], "norv_reorganisations_total") for b in m1),
            "txs": sender.sent,
            "rss_mb": statistics.mean(status_kib(n.proc.pid, "VmRSS") for n in nodes) / 1024,
        })

        if args.partition > 0:
            row["heal"] = (split_drill(nodes, relay, rng, args) if relay
                           else partition_drill(nodes, rng, args))
        if relay:
            row["lost"] = relay.command("stats")
    finally:
        for n in nodes:
            n.stop()
        if relay:
            relay.close()
        if hosts:
            hosts.close()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    return row


def mine_apart(sides, rng, args):
    """Mines on both sides for --partition seconds, then on the first until its branch is both
    longer and heavier: nodes compare heights when they poll, so a heavier but shorter branch
    would wait for the next block to spread."""
    end = time.monotonic() + args.partition
    while time.monotonic() < end:
        for side in sides:
            rng.choice(side).request("POST", "/mine", timeout=120)
        time.sleep(args.interval)

    def settled_work(side):
        if not one_head(side):
            wait_heads(side, side[0].get_json("/status")["head_hash"], time.monotonic() + 10)
        rows = side[0].get_json("/blocks?limit=100")["blocks"]
        return rows[0]["height"], sum(2 ** r["target_bits"] for r in rows if r["height"] > 0)
    while True:
        (ha, wa), (hb, wb) = settled_work(sides[0]), settled_work(sides[1])
        if ha > hb and wa > wb:
            break
        rng.choice(sides[0]).request("POST", "/mine", timeout=120)


def time_to_one_head(nodes, t0):
    while not one_head(nodes):
        if time.monotonic() - t0 > 120:
            return float("inf")
        time.sleep(0.05)
    return time.monotonic() - t0


def split_drill(nodes, relay, rng, args):
    """Hosts: the links between two halves cut (the nodes keep running and keep their books),
    both halves mining apart; seconds from mending the links until one head holds everywhere."""
    half = len(nodes) // 2
    relay.command(f"split {half}")
    mine_apart([nodes[:half], nodes[half:]], rng, args)
    t0 = time.monotonic()
    relay.command("join")
    return time_to_one_head(nodes, t0)


def partition_drill(nodes, rng, args):
    """Seconds from joining two halves that mined apart until one head holds everywhere."""
    half = len(nodes) // 2
    sides = [nodes[:half], nodes[half:]]
    for n in nodes:
        n.stop()
        try:
            os.remove(os.path.join(n.datadir, "peers.json"))
        except FileNotFoundError:
            pass
    for side in sides:
        start_nodes(side, lambda n, side=side: rng.sample([m for m in side if m is not n],
                                                          min(3, len(side) - 1)))
    time.sleep(args.settle)
    mine_apart(sides, rng, args)
    t0 = time.monotonic()
    for a, b in zip(rng.sample(sides[0], 3), rng.sample(sides[1], 3)):
        a.request("POST", "/addPeer", json.dumps({"peer": b.base}))
        b.request("POST", "/addPeer", json.dumps({"peer": a.base}))
    return time_to_one_head(nodes, t0)


COLUMNS = [
    ("nodes", "{:d}"), ("peers", "{:.1f}"), ("idle_cpu_per_min", "{:.2f}"),
    ("idle_served_per_s", "{:.1f}"), ("p50", "{:.3f}"), ("p90", "{:.3f}"), ("p99", "{:.3f}"),
    ("max", "{:.3f}"), ("served_req_per_block", "{:.1f}"), ("served_kb_per_block", "{:.1f}"),
    ("received_kb_per_block", "{:.1f}"), ("fetched_req_per_block", "{:.1f}"),
    ("fetched_kb_per_block", "{:.1f}"), ("submit_block_per_block", "{:.2f}"), ("accept_ms", "{:.1f}"),
    ("busy_cpu_per_min", "{:.2f}"), ("orphans", "{:.0f}"), ("reorgs", "{:.0f}"), ("txs", "{:d}"),
    ("rss_mb", "{:.0f}"), ("heal", "{:.2f}"), ("lost", "{}"),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--nodes", type=int, nargs="+", default=[8, 16, 32, 64])
    ap.add_argument("--blocks", type=int, default=30)
    ap.add_argument("--interval", type=float, default=2.0, help="seconds between blocks")
    ap.add_argument("--idle", type=float, default=30.0, help="seconds of the idle measurement")
    ap.add_argument("--settle", type=float, default=10.0, help="seconds for discovery after start")
    ap.add_argument("--partition", type=float, default=60.0, help="seconds apart; 0: no drill")
    ap.add_argument("--tx-spacing", type=float, default=0.5, help="seconds between transfers")
    ap.add_argument("--norvd", default=os.environ.get(
        "NORVD", os.path.join(HERE, "..", "build", "release", "src", "norvd")))
    ap.add_argument("--keep", action="store_true", help="keep the data directories and logs")
    ap.add_argument("--hosts", action="store_true",
                    help="one network namespace per node, linked by lib/link_relay.py (root)")
    ap.add_argument("--delay", type=float, default=40.0, help="hosts: one-way link delay, ms")
    ap.add_argument("--jitter", type=float, default=10.0, help="hosts: its deviation, ms")
    ap.add_argument("--loss", type=float, default=0.005, help="hosts: share of packets lost")
    ap.add_argument("--rate", default="20mbit", help="hosts: what each host may send (tbf)")
    args = ap.parse_args()
    if max(args.nodes) > 250:
        ap.error("at most 250 nodes (127.0.1.1 .. 127.0.1.250, or 10.77.0.1 .. 10.77.0.250)")
    if args.hosts and (why := Hosts.unavailable()) is not None:
        ap.error("--hosts: " + why)
    print("| " + " | ".join(c for c, _ in COLUMNS) + " |", flush=True)
    print("|" + "---|" * len(COLUMNS), flush=True)
    for size in args.nodes:
        row = run(size, args)
        cells = [fmt.format(row[c]) if c in row else "-" for c, fmt in COLUMNS]
        print("| " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
