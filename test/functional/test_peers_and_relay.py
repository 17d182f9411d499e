"""Peer admission, the peers file, relay of mined blocks and admitted transactions."""
import http.client
import json
import os

import pytest

from norvtest import GENESIS_HASH, NETWORK_OK, Key, transfer, wait_for


@pytest.mark.parametrize("status,body,reason", [
    (200, json.dumps({"network_id": "other-net", "genesis_hash": GENESIS_HASH}),
     "network mismatch: got other-net want norv-testnet-1"),
    (200, json.dumps({"network_id": "norv-testnet-1", "genesis_hash": "ab" * 32}),
     "genesis mismatch: got " + "ab" * 32 + " want " + GENESIS_HASH),
    (404, "404 page not found\n", "network status 404: 404 page not found"),
])
def test_peer_on_another_network_is_rejected(make_node, make_fake, status, body, reason):
    fake = make_fake({"/network": (status, body)})
    n = make_node("-peer", fake.base + "/")
    assert f"[p2p] rejected peer {fake.base}: {reason}" in n.wait_log("rejected peer")
    assert n.get_json("/status")["peers"] == 0
    assert not os.path.exists(os.path.join(n.datadir, "peers.json"))


def test_admitted_peers_are_saved_and_mined_blocks_relayed(make_node):
    b = make_node()
    c = make_node()
    a_dir = os.path.join(b.datadir + "-a")
    os.makedirs(a_dir)
    with open(os.path.join(a_dir, "peers.json"), "w") as f:
        json.dump({"peers": [f" 127.0.0.1:{b.port}/ "]}, f)
    a = make_node("-seeds", f" , http://127.0.0.1:{c.port}// ,, ", datadir=a_dir)
    # Saved and named peers are checked beside serving: wait until both are in.
    want = sorted([b.base, c.base])
    saved = '{\n  "peers": [\n    "%s",\n    "%s"\n  ]\n}' % tuple(want)

    def saved_file():
        try:
            with open(os.path.join(a_dir, "peers.json")) as f:
                return f.read()
        except FileNotFoundError:
            return None

    assert wait_for(lambda: a.get_json("/status")["peers"] == 2 and saved_file() == saved, timeout=20)
    assert "rejected" not in a.stderr()

    mined = a.mine()
    assert mined["relayed"] == 2
    for peer in (b, c):
        assert wait_for(lambda: peer.get_json("/status")["height"] == 1)
        assert peer.get_json("/status")["head_hash"] == mined["hash"]
    # The block offered back to its miner is a duplicate.
    block = a.get_json("/block?height=1")
    assert a.post("/submitBlock", block)[2] == b'{"duplicate":true,"ok":true}\n'

    # An admitted transaction goes on to every usable peer.
    mk = Key.from_file(os.path.join(a_dir, "miner.key"))
    tx = transfer(mk, Key().addr, 10)
    s, h, body = a.post("/submitTx", tx)
    assert body == b'{"ok":true,"relayed":2}\n'
    for peer in (b, c):
        assert wait_for(lambda: peer.get_json("/mempool")["count"] == 1)


def test_a_transaction_goes_to_at_most_eight_peers(make_node, make_fake):
    n = make_node()
    fakes = [make_fake({"/network": NETWORK_OK, "/submitTx": (200, '{"ok":true,"relayed":0}\n')})
             for _ in range(10)]
    for f in fakes:
        n.add_peer(f)
    assert wait_for(lambda: n.get_json("/status")["peers"] == 10)
    n.mine()
    mk = Key.from_file(os.path.join(n.datadir, "miner.key"))
    s, h, body = n.post("/submitTx", transfer(mk, Key().addr, 10))
    assert body == b'{"ok":true,"relayed":8}\n'
    got = lambda: [f for f in fakes if f.asked("/submitTx", "POST")]
    assert wait_for(lambda: len(got()) == 8)
    assert all(len(f.asked("/submitTx", "POST")) == 1 for f in got())


def test_idle_keep_alive_connections_do_not_stall_new_clients(node):
    idle = []
    for _ in range(64):  # more than the handler threads
        conn = http.client.HTTPConnection("127.0.0.1", node.port, timeout=10)
        conn.request("GET", "/health")
        conn.getresponse().read()
        idle.append(conn)  # kept open, idle
    fresh = http.client.HTTPConnection("127.0.0.1", node.port, timeout=5)
    fresh.request("GET", "/status")
    assert fresh.getresponse().status == 200
    for conn in idle:
        conn.close()
