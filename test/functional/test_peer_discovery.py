"""Peer discovery between real nodes: /addPeer, /peers and /addr, the discovery and announce
loops, and the bound on the peer book."""
import json

from norvtest import GENESIS_HASH, NETWORK_OK, FakeNode, free_port, wait_for


def peers(n):
    return n.get_json("/peers")["peers"]


def test_add_peer_answers_and_lists(make_node):
    a = make_node("-advertise", "127.0.0.1:1/")
    b = make_node()
    assert a.get("/peers") == (200, b'{"peers":[]}\n')
    cases = [
        ("GET", None, 405, b"method not allowed\n"),
        ("POST", "", 400, b"unexpected end of JSON input\n"),
        ("POST", '{"peer": 5}', 400,
         b"json: cannot unmarshal number 5 into field addPeerRequest.peer of type string\n"),
        ("POST", '{"peer": "   "}', 400, b"invalid or banned peer\n"),
        ("POST", '{"peer": "http://127.0.0.1:1"}', 400, b"invalid or banned peer\n"),  # itself
        ("POST", '{"peer": "' + "x" * (1 << 20) + '"}', 400, b"http: request body too large\n"),
    ]
    for method, body, status, text in cases:
        s, h, got = a.request(method, "/addPeer", body=body)
        assert (s, got) == (status, text), (method, body and body[:40])
        if status == 405:
            assert h["allow"] == "POST"

    s, h, got = a.post("/addPeer", {"PEER": f" 127.0.0.1:{b.port}/ "})
    assert (s, got, h["content-type"]) == (200, b"ok", "text/plain; charset=utf-8")
    want = json.dumps({"peers": [b.base]}, separators=(",", ":")).encode() + b"\n"
    assert a.get("/peers") == (200, want) == a.get("/addr")
    assert a.request("GET", "/peers")[1]["content-type"] == "application/json"


def test_peers_on_another_network_are_refused_but_the_answer_is_ok(make_node):
    n = make_node()
    fakes = [
        (FakeNode({"/network": (200, json.dumps({"network_id": "x", "genesis_hash": GENESIS_HASH}))}),
         "network mismatch: got x want norv-testnet-1"),
        (FakeNode({"/network": (200, json.dumps({"network_id": "norv-testnet-1", "genesis_hash": "00" * 32}))}),
         f"genesis mismatch: got {'00' * 32} want {GENESIS_HASH}"),
        (FakeNode({}), "network status 404: 404 page not found"),
    ]
    try:
        for fake, reason in fakes:
            s, h, body = n.post("/addPeer", {"peer": fake.base})
            assert (s, body) == (200, b"ok")
            assert f"[p2p] rejected peer {fake.base}: {reason}\n" in n.stderr()
        assert peers(n) == []
    finally:
        for fake, _ in fakes:
            fake.close()


def test_nodes_learn_peers_of_peers_and_announce_themselves(make_node):
    c = make_node()
    b = make_node("-peer", c.base)
    a = make_node("-peer", b.base)
    # Named peers are checked beside serving: the node answers before they are in its book.
    assert wait_for(lambda: peers(a) == [b.base], timeout=20)
    assert wait_for(lambda: peers(a) == sorted([b.base, c.base]), timeout=20)

    listener = FakeNode({"/network": NETWORK_OK})  # records what it is sent
    try:
        quiet = make_node("-peer", listener.base)  # no -advertise: announces nothing
        port = free_port()
        d = make_node("-advertise", f"127.0.0.1:{port}/", "-seeds", f"{a.base},{listener.base}", port=port)
        assert wait_for(lambda: d.base in peers(a), timeout=20)
        # d hears of itself through a's list and leaves itself out.
        want = sorted([a.base, b.base, c.base, listener.base])
        assert wait_for(lambda: sorted(peers(d)) == want, timeout=20)
        assert "rejected" not in d.stderr()
        # The announce loop posts every 2 s: the first post may still be on its way.
        def announced():
            return {r.body for r in listener.asked("/addPeer", "POST")}

        assert wait_for(announced, timeout=10)
        assert announced() == {b'{"peer":"%s"}' % d.base.encode()}
        assert wait_for(lambda: quiet.get_json("/peers")["peers"] == [listener.base], timeout=20)
    finally:
        listener.close()


def test_no_announcement_to_a_peer_whose_list_names_the_node(make_node):
    listener = FakeNode({"/network": NETWORK_OK, "/addr": (200, {"peers": []}), "/addPeer": (200, "ok")})
    try:
        port = free_port()
        d = make_node("-advertise", f"127.0.0.1:{port}/", "-peer", listener.base, port=port)
        posts = lambda: len(listener.asked("/addPeer", "POST"))
        lists = lambda: len(listener.asked("/addr", "GET"))
        assert wait_for(lambda: posts() >= 1, timeout=10)

        # Once the peer's list names d, d has nothing to announce to it: after the second list
        # read (a whole 2-second tick with the list known), no post is made.
        listener.routes["/addr"] = (200, {"peers": [d.base]})
        read = lists()
        assert wait_for(lambda: lists() >= read + 2, timeout=10)
        quiet_from = posts()
        assert wait_for(lambda: lists() >= read + 4, timeout=10)
        assert posts() == quiet_from

        # A list that no longer names it (the peer forgot d) brings the announcements back.
        listener.routes["/addr"] = (200, {"peers": []})
        assert wait_for(lambda: posts() > quiet_from, timeout=10)
    finally:
        listener.close()


def test_peer_refusing_announcements_is_not_asked_again_nor_failed(make_node):
    # A node on another host answers 403 "local access only" (one that has no /addPeer, 404).
    refusing = [FakeNode({"/network": NETWORK_OK, "/addr": (200, {"peers": []}),
                          "/addPeer": (status, "local access only\n")}) for status in (403, 404)]
    try:
        port = free_port()
        d = make_node("-advertise", f"127.0.0.1:{port}", "-seeds", ",".join(f.base for f in refusing),
                      port=port)
        lists = lambda f: len(f.asked("/addr", "GET"))
        for f in refusing:
            assert wait_for(lambda: len(f.asked("/addPeer", "POST")) == 1, timeout=10)
        # Three more ticks of both loops: no second post, and the peers stay usable.
        read = [lists(f) for f in refusing]
        assert wait_for(lambda: all(lists(f) >= r + 3 for f, r in zip(refusing, read)), timeout=15)
        assert [len(f.asked("/addPeer", "POST")) for f in refusing] == [1, 1]
        assert sorted(d.get_json("/peers")["peers"]) == sorted(f.base for f in refusing)
        assert "refused this node's announcement (status 403)" in d.stderr()
    finally:
        for f in refusing:
            f.close()


def test_failing_peer_is_banned_and_leaves_the_lists(make_node):
    # The ban's end (60 s later) is covered by the peer book's unit tests with a settable clock.
    n = make_node()
    peer = FakeNode({"/network": NETWORK_OK})  # every other request fails
    try:
        n.add_peer(peer)
        assert peers(n) == [peer.base]
        peer.routes["/network"] = (500, "down\n")
        for _ in range(50):
            n.add_peer(peer)
        log = n.wait_log(f"[p2p] banned peer {peer.base} for 1m0s")
        assert f"[p2p] rejected peer {peer.base}: network status 500: down\n" in log
        assert peers(n) == [] and n.get_json("/addr")["peers"] == []
        assert n.get_json("/status")["peers"] == 1  # still in the book
        assert n.post("/addPeer", {"peer": peer.base})[2] == b"invalid or banned peer\n"
        n.wait_log(f"[p2p] peer temporarily banned, waiting before retry: {peer.base}", timeout=40)
    finally:
        peer.close()
