"""Peers that try to cut a node off: one party under many names, saved peers that hang, redirects,
endless answers, and text meant to forge log lines."""
import json
import os
import time

from norvtest import (NETWORK_OK, FakeNode, Key, Node, SilentListener, build_block, closed_port_url,
                      wait_for)


def peers(n):
    return n.get_json("/peers")["peers"]


def alias_routes(n, paths):
    """Every route of an answering peer, under each of the path prefixes."""
    genesis = n.get("/head")[1]
    routes = {}
    for p in paths:
        routes[p + "/network"] = NETWORK_OK
        routes[p + "/head"] = (200, genesis)
        routes[p + "/mempool/raw"] = (200, '{"count":0,"txs":[]}')
    return routes


def test_an_alias_flood_leaves_room_for_an_honest_peer(make_node):
    n = make_node()
    aliases = [""] + [f"/a{i}" for i in range(300)]
    fake = None

    def addr(req, host, body):
        return 200, json.dumps({"peers": [fake.base + a for a in aliases[1:]]})

    routes = alias_routes(n, aliases)
    routes.update({a + "/addr": addr for a in aliases})
    fake = FakeNode(routes)
    try:
        n.add_peer(fake)
        assert wait_for(lambda: len(fake.asked("/addr")) >= 3, timeout=30)
        # One listener behind every name: two entries, and the rest refused before any request.
        assert wait_for(lambda: len(peers(n)) == 2, timeout=10)
        assert set(peers(n)) <= {fake.base + a for a in aliases}
        asked = {r.target.split("/")[1] for r in fake.asked("/a") if not r.target.startswith("/addr")}
        assert asked <= {p[len(fake.base) + 1:] for p in peers(n)}
        assert "[p2p] not admitting http://" in n.stderr()
        with open(os.path.join(n.datadir, "peers.json")) as f:
            assert len(json.load(f)["peers"]) <= 2

        # An honest node named later is admitted and followed.
        honest = make_node()
        honest.mine()
        honest.mine()
        n.add_peer(honest)
        assert honest.base in peers(n)
        assert wait_for(lambda: n.get_json("/head")["Height"] == 2, timeout=20)
    finally:
        fake.close()


def test_one_source_brings_in_a_bounded_number_of_peers(make_node):
    n = make_node()
    genesis = n.get("/head")[1]
    hosts = [f"127.0.{1 + i // 250}.{1 + i % 250}" for i in range(300)]
    fake = None

    def addr(req, host, body):
        return 200, json.dumps({"peers": fake.bases})

    fake = FakeNode({
        "/network": NETWORK_OK,
        "/head": (200, genesis),
        "/addr": addr,
        "/mempool/raw": (200, '{"count":0,"txs":[]}'),
    }, hosts=hosts)
    try:
        n.add_peer(fake)
        refusals = lambda: n.stderr().count("[p2p] not admitting http://127.0.")
        assert wait_for(lambda: refusals() == 300 - 1 - 16, timeout=60)
        assert len(peers(n)) == 1 + 16
        assert len({r.host for r in fake.asked("/network")}) == 1 + 16  # the rest are never asked
        # Later passes list the same addresses again: no new lines, no new peers, no new threads.
        threads = thread_count(n)
        passes = len(fake.asked("/addr"))
        assert wait_for(lambda: len(fake.asked("/addr")) >= passes + 2, timeout=30)
        assert refusals() == 300 - 1 - 16
        assert len(peers(n)) == 1 + 16
        assert thread_count(n) <= threads + 2
    finally:
        fake.close()


def thread_count(n):
    with open(f"/proc/{n.proc.pid}/status") as f:
        return int(next(line.split()[1] for line in f if line.startswith("Threads:")))


def test_a_restart_with_hanging_peers_serves_at_once(make_node, tmp_path):
    silent = [SilentListener(f"127.0.3.{i}") for i in range(1, 23)]
    try:
        datadir = str(tmp_path / "data")
        os.makedirs(datadir)
        with open(os.path.join(datadir, "peers.json"), "w") as f:
            json.dump({"peers": [s.base for s in silent[:20]]}, f)
        n = make_node("-peer", silent[20].base, "-seeds", silent[21].base, datadir=datadir, wait=False)
        n.wait_ready()
        # Serving while every check still hangs: none has been admitted.
        assert n.get_json("/peers")["peers"] == []
        assert "rpc listening on http://" in n.stderr()
        # A block mined meanwhile is there at once; the checks go on beside serving.
        n.mine()
    finally:
        for s in silent:
            s.close()


def test_redirects_are_not_followed(make_node):
    n = make_node()
    target = make_node()
    moved = FakeNode({"/network": (302, "", {"Location": target.base + "/network"})})
    try:
        n.add_peer(moved)
        assert f"[p2p] rejected peer {moved.base}: network status 302: " in n.stderr()
        assert peers(n) == []
    finally:
        moved.close()


def test_an_endless_block_answer_is_abandoned(make_node):
    n = make_node()
    genesis = json.loads(n.get("/head")[1])
    high = build_block(dict(genesis, Height=4), Key().addr)  # a head with its proof of work

    def endless(req, host, body):
        return 200, b"[" + b" " * (8 << 20)

    peer = FakeNode({
        "/network": NETWORK_OK,
        "/head": (200, json.dumps(high)),
        "/block": endless,
    })
    try:
        n.add_peer(peer)
        assert wait_for(lambda: "block answer larger than 2097152 bytes" in n.stderr(), timeout=30)
        assert n.get("/health")[0] == 200
    finally:
        peer.close()


def test_peers_that_cannot_serve_their_heads_fill_no_log(make_node):
    n = make_node()
    genesis = n.head()
    junk = bytes(range(1, 32)) * 2114  # 64 KiB of control bytes
    # One head has its proof of work but no block below it is served; the other claims a height
    # with nothing to show for it.
    tall = build_block(dict(genesis, Height=10**15 - 1), Key().addr)
    liar = dict(genesis, Height=10**15)
    fakes = [FakeNode({"/network": NETWORK_OK, "/head": (200, json.dumps(head)), "/block": (404, junk)})
             for head in (tall, liar)]
    try:
        for fake in fakes:
            n.add_peer(fake)
        assert wait_for(lambda: "remote block" in n.stderr() and "proof of work" in n.stderr())
        time.sleep(8)
        log = n.stderr()
        assert len(log) < 16384, len(log)
        assert max(len(line) for line in log.splitlines()) < 1024
        assert "bytes cut)" in log
        # Each failure makes the task wait longer.
        assert len(fakes[0].asked("/block")) < 20
        assert len(fakes[1].asked("/head")) < 10
        assert n.get_json("/sync")["best_peer_height"] != 10**15
    finally:
        for fake in fakes:
            fake.close()


def test_a_peer_that_moves_to_another_genesis_leaves_the_book_at_once(make_node):
    n = make_node()
    fake = FakeNode({"/network": NETWORK_OK, "/head": (200, n.get("/head")[1])})
    try:
        n.add_peer(fake)
        assert fake.base in peers(n)
        other = json.loads(NETWORK_OK[1])
        other["genesis_hash"] = "ab" * 32
        fake.routes["/network"] = (200, json.dumps(other))
        # Its failing /addr (404 here) makes the next naming check it again.
        assert wait_for(lambda: fake.asked("/addr"))
        n.post("/addPeer", {"peer": fake.base})
        assert wait_for(lambda: fake.base not in peers(n))
        assert f"removed peer {fake.base}: genesis mismatch: got {'ab' * 32}" in n.stderr()
    finally:
        fake.close()


def test_values_from_peers_cannot_forge_log_lines(make_node):
    n = make_node()
    forged = "http://127.0.0.1:1/x\n2026/01/01 00:00:00 [p2p] forged\x1b[8m"
    peer = FakeNode({"/network": NETWORK_OK, "/addr": (200, json.dumps({"peers": [forged]}))})
    try:
        n.add_peer(peer)
        assert wait_for(lambda: "forged" in n.stderr(), timeout=20)
        log = n.stderr()
        assert "\x1b" not in log
        assert not any(line.startswith("2026/01/01") for line in log.splitlines())
        assert "/x\\n2026/01/01 00:00:00 [p2p] forged\\x1b[8m" in log
    finally:
        peer.close()


def test_advertise_must_be_an_http_url(tmp_path):
    for bad in ["ftp://h:1", 'http://h/"; id; echo "', "http://h:99999", "http://:1"]:
        n = Node("-advertise", bad, datadir=str(tmp_path / "d"), wait=False)
        assert n.proc.wait(timeout=20) == 1
        assert "invalid -advertise " in n.stderr()


def test_a_listed_web_server_is_checked_a_few_times_a_minute_whatever_the_lists_name(make_node):
    # A peer lists 4,000 paths of a web server that is no node, and 40 closed ports.
    n = make_node()
    web = FakeNode()  # 404 for everything
    dead = [closed_port_url() for _ in range(40)]
    listing = [f"{web.base}/p{i}" for i in range(4000)] + dead
    routes = alias_routes(n, [""])
    routes["/addr"] = (200, json.dumps({"peers": listing}))
    lister = FakeNode(routes)
    try:
        n.add_peer(lister)
        # A few checks a pass (two of one network group), then the lister's lists are ignored.
        n.wait_log("[p2p] ignoring the address lists of " + lister.base)
        assert len(lister.asked("/addr")) == 4
        # One check of the web server: its failure holds back every other path of it.
        assert len(web.asked("/")) == 1
        asked_now = len(lister.asked("/addr"))
        time.sleep(4.5)  # two discovery ticks
        assert len(lister.asked("/addr")) == asked_now
        assert len(web.asked("/")) == 1
        assert n.stderr().count("[p2p] rejected peer " + web.base) == 1
    finally:
        lister.close()
        web.close()
