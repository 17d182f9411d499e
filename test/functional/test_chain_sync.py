"""Chain synchronisation between real nodes: catch-up, the walk back to the fork point, fork
resolution that survives a restart, and recovery of a peer's pending transactions."""
import json
import os
import re

from norvtest import NETWORK_OK, FakeNode, Key, transfer, wait_for


def synced_heights(n, peer):
    pattern = r"\[p2p\] synced branch block height=(\d+) from=" + re.escape(peer.base) + "\n"
    return [int(h) for h in re.findall(pattern, n.stderr())]


def restart_alone(make_node, n):
    """Stops a node, forgets its peers, and starts it again on the same data directory."""
    n.stop()
    os.remove(os.path.join(n.datadir, "peers.json"))
    return make_node(datadir=n.datadir)


def test_new_node_catches_up_and_walk_back_finds_the_fork_point(make_node):
    a = make_node()
    for _ in range(3):
        a.mine()
    b = make_node("-peer", a.base)
    assert wait_for(lambda: b.head_hash() == a.head_hash())
    assert synced_heights(b, a) == [1, 2, 3]

    # Apart: a grows to 5, b to 8 on top of the three shared blocks.
    b = restart_alone(make_node, b)
    for _ in range(2):
        a.mine()
    for _ in range(5):
        b.mine()
    a.add_peer(b)
    assert wait_for(lambda: a.head_hash() == b.head_hash())
    # The walk compared heights 5, 4 and 3 and found 3 shared: the catch-up starts at 4.
    assert synced_heights(a, b) == [4, 5, 6, 7, 8]
    assert a.get_json("/status")["height"] == 8


def test_branches_meet_on_the_heavier_one_and_keep_it_across_a_restart(make_node):
    a, b = make_node(), make_node()
    for _ in range(3):
        a.mine()
    for _ in range(5):
        b.mine()
    heavier = b.head_hash()
    a.add_peer(b)
    b.add_peer(a)
    assert wait_for(lambda: a.head_hash() == heavier)
    assert b.head_hash() == heavier
    assert "synced branch block" not in b.stderr()  # a lower peer sends nothing

    a, b = restart_alone(make_node, a), restart_alone(make_node, b)
    assert a.head_hash() == heavier and b.head_hash() == heavier
    assert a.get_json("/status")["height"] == 5


def test_pending_transactions_are_recovered_in_sender_and_nonce_order(make_node):
    n = make_node()
    miner = Key.from_file(os.path.join(n.datadir, "miner.key"))
    other = Key()
    n.mine()
    assert n.post("/submitTx", transfer(miner, other.addr, 10**8, nonce=1))[0] == 200
    n.mine()
    by_nonce = {(k.addr, nonce): transfer(k, miner.addr if k is other else other.addr, 1, nonce=nonce)
                for k, nonces in ((miner, (2, 3, 4)), (other, (1, 2))) for nonce in nonces}
    offered = [by_nonce[k] for k in ((miner.addr, 4), (other.addr, 2), (miner.addr, 2),
                                     (other.addr, 1), (miner.addr, 3))]
    peer = FakeNode({
        "/network": NETWORK_OK,
        "/head": lambda req, host, body: (200, n.get("/head")[1]),
        "/mempool/raw": (200, json.dumps({"count": len(offered), "txs": offered})),
    })
    try:
        n.add_peer(peer)
        n.wait_log(f"[p2p] recovered 5 pending tx(s) from={peer.base}")
        pool = n.get_json("/mempool")["txs"]
        assert [(t["from"], t["nonce"]) for t in pool] == sorted(by_nonce)
        # Taken over, not relayed: the peer was never offered them back.
        assert not peer.asked("/submitTx")
    finally:
        peer.close()


def test_a_peer_head_the_node_holds_is_not_sent_again(make_node):
    # The node names its own head in If-None-Match; a peer on the same head answers 304 naming it,
    # and the node takes the block from its own chain. A 304 that names neither is asked again in
    # full, without the header.
    n = make_node()
    own_tag = '"%s"' % n.get_json("/status")["head_hash"]
    genesis = n.get("/head")[1]
    for tag_304 in (True, False):
        def head(handler, host, body, tag_304=tag_304):
            if own_tag in (handler.headers.get("If-None-Match") or ""):
                return (304, b"", {"ETag": own_tag} if tag_304 else {})
            return (200, genesis, {"ETag": own_tag})

        peer = FakeNode({"/network": NETWORK_OK, "/head": head})
        try:
            n.add_peer(peer)
            assert wait_for(lambda: len(peer.asked("/head")) >= 4)
            asked = [r.headers.get("If-None-Match") for r in peer.asked("/head")]
            if tag_304:
                assert all(tags == own_tag for tags in asked), asked  # never sent in full
                assert n.get_json("/sync")["best_peer_height"] == 0
            else:
                assert asked[:2] == [own_tag, None], asked  # the bare 304 asked again in full
            assert f"[p2p] head err ({peer.base})" not in n.stderr()
        finally:
            peer.close()
