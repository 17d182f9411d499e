"""Blocks, transactions and mining requests entering a node."""
import base64
import json


from norvtest import NETWORK_OK, Key, build_block, transfer, tx_hash, wait_for

SNIFFED = "text/plain; charset=utf-8"


def test_methods_and_body_errors(node):
    for path in ("/submitTx", "/submitBlock"):
        s, h, b = node.request("GET", path)
        assert (s, b, h["allow"]) == (405, b"method not allowed\n", "POST")
        s, h, b = node.post(path, "{")
        assert s == 400 and b.startswith(b"invalid JSON") and h["x-content-type-options"] == "nosniff"
        s, h, b = node.post(path, '{"Nonce":-1}')
        assert s == 400 and b"cannot unmarshal number -1" in b
    s, h, b = node.post("/submitTx", " " * (2 * 1024 * 1024 + 1))
    assert (s, b) == (400, b"http: request body too large\n")


def test_admission_refusals_surface_and_relay_count(node):
    mk = Key.from_file(node.datadir + "/miner.key")
    node.mine()
    to = Key().addr
    bad = transfer(mk, to, 5)
    bad["Sig"] = base64.b64encode(bytes(64)).decode()
    cases = [(bad, b"invalid tx: bad signature\n"),
             (transfer(mk, to, 5, fee=999), b"fee too low\n"),
             (transfer(mk, to.upper(), 5), b"invalid tx: invalid recipient address\n"),
             (transfer(mk, to, 5, nonce=2), b"invalid tx: bad nonce, got 2 want 1\n"),
             (transfer(Key(), to, 5), b"invalid tx: insufficient available balance, have 0 need 1005\n")]
    for tx, want in cases:
        s, h, b = node.post("/submitTx", tx)
        assert (s, b) == (400, want)
    good = transfer(mk, to, 5)
    s, h, b = node.post("/submitTx", good)
    assert (s, b, h["content-type"]) == (200, b'{"ok":true,"relayed":0}\n', SNIFFED)
    assert node.post("/submitTx", good)[2] == b"duplicate tx\n"


def test_blocks_from_outside(node):
    miner_key = Key()
    miner = miner_key.addr
    genesis = node.head()
    b1 = build_block(genesis, miner)
    b2 = build_block(b1, miner)

    # A block whose parent is unknown is kept as an orphan.
    s, h, body = node.post("/submitBlock", b2)
    assert (s, body, h["content-type"]) == (202, b"orphan stored", SNIFFED)
    s, h, body = node.post("/submitBlock", b1)
    assert (s, body, h["content-type"]) == (200, b'{"ok":true}\n', "application/json")
    assert node.get_json("/status")["height"] == 2
    # Seen within ten minutes: answered as a duplicate without being checked again.
    assert node.post("/submitBlock", b1)[2] == b'{"duplicate":true,"ok":true}\n'
    assert node.post("/submitBlock", b2)[2] == b'{"duplicate":true,"ok":true}\n'

    # A block carrying a transfer the test signed, spending the subsidy of its own blocks.
    to = Key().addr
    paid = transfer(miner_key, to, 5000)
    b3 = build_block(b2, miner, [paid])
    assert node.post("/submitBlock", b3)[2] == b'{"ok":true}\n'
    assert node.get_json("/balance?addr=" + to)["balance"] == 5000
    assert node.get_json("/tx?id=" + tx_hash(paid))["block_height"] == 3
    # A forged signature refuses the whole block.
    forged = transfer(miner_key, to, 1, nonce=2)
    forged["Sig"] = base64.b64encode(bytes(64)).decode()
    assert node.post("/submitBlock", build_block(b3, miner, [forged]))[:3:2] == (400, b"bad signature\n")
    b2 = b3

    # Refused with the rule's message.
    wrong_bits = build_block(b2, miner, bits=17)
    assert node.post("/submitBlock", wrong_bits)[:3:2] == (400, b"bad target bits: got 17, expected 18\n")
    # A block without a hash is never a duplicate.
    nohash = dict(build_block(b2, miner))
    nohash.pop("Hash")
    for _ in range(2):
        s, h, body = node.post("/submitBlock", nohash)
        assert s == 400 and b"duplicate" not in body


def test_bogus_body_cannot_poison_the_seen_block_memory(node):
    miner = Key().addr
    real = build_block(node.head(), miner)
    bogus = dict(real, Nonce=real["Nonce"] + 1)  # same Hash field, other header
    assert node.post("/submitBlock", bogus)[:3:2] == (400, b"block hash mismatch\n")
    assert node.post("/submitBlock", bogus)[:3:2] == (400, b"block hash mismatch\n")
    assert node.post("/submitBlock", real)[2] == b'{"ok":true}\n'

    # The true header with another transaction list has the real block's hash too.
    miner_key = Key()
    paid = build_block(real, miner_key.addr)
    assert node.post("/submitBlock", paid)[2] == b'{"ok":true}\n'
    with_tx = build_block(paid, miner_key.addr, [transfer(miner_key, Key().addr, 5)])
    emptied = dict(with_tx, Txs=[])
    for _ in range(2):
        assert node.post("/submitBlock", emptied)[:3:2] == (400, b"merkle root mismatch\n")
    assert node.post("/submitBlock", with_tx)[2] == b'{"ok":true}\n'


def test_copied_bodies_cannot_keep_the_true_block_out(node):
    # [a, b, c] and [a, b, c, c] share a Merkle root, so a hash; so does a changed signature.
    miner_key = Key()
    paid = build_block(node.head(), miner_key.addr)
    assert node.post("/submitBlock", paid)[2] == b'{"ok":true}\n'
    txs = [transfer(miner_key, Key().addr, 5, nonce=n) for n in (1, 2, 3)]
    real = build_block(paid, miner_key.addr, txs)
    repeated = dict(real, Txs=txs + [txs[2]])
    resigned = dict(real, Txs=txs[:2] + [dict(txs[2], Sig=base64.b64encode(bytes(64)).decode())])
    for copy, want in ((repeated, b"repeated transaction in block\n"), (resigned, b"bad signature\n")):
        for _ in range(2):
            assert node.post("/submitBlock", copy)[:3:2] == (400, want)
    assert node.post("/submitBlock", real)[2] == b'{"ok":true}\n'
    assert node.post("/submitBlock", real)[2] == b'{"duplicate":true,"ok":true}\n'


def test_an_over_long_transaction_list_is_refused_with_the_rule(node):
    genesis = node.head()
    count = (8 * 1024 * 1024 - 200) // 3
    txs = "[" + ",".join(["{}"] * count) + "]"
    extends = '{"Height":1,"PrevHash":"%s","Txs":%s}' % (genesis["Hash"], txs)
    s, h, b = node.post("/submitBlock", extends)
    assert (s, b) == (400, b"too many transactions: got %d, maximum 500\n" % count)
    loose = '{"Height":9,"PrevHash":"%s","TargetBits":1,"Hash":"%s","Txs":%s}' % (
        genesis["Hash"], genesis["Hash"], txs)
    s, h, b = node.post("/submitBlock", loose)
    assert (s, b) == (400, b"orphan has too many transactions: got %d maximum 500\n" % count)
    # A bad element is still a decoding error, as with a short list.
    s, h, b = node.post("/submitBlock", '{"Txs":[' + "{}," * 600 + '{"Nonce":-1}]}')
    assert s == 400 and b"cannot unmarshal number -1" in b
    assert node.get_json("/status")["height"] == 0


def test_mine_is_local_only(node):
    for method in ("GET", "POST"):
        s, h, b = node.request(method, "/mine")
        assert s == 200 and h["content-type"] == SNIFFED
        out = json.loads(b)
        assert list(out) == ["hash", "height", "mempool_after", "mempool_before", "relayed"]
    assert node.get_json("/status")["height"] == 2


def test_a_batch_is_answered_in_order_as_one_by_one(make_node, make_fake):
    peer = make_node()
    # An older peer, without /submitTxs.
    older = make_fake({"/network": NETWORK_OK, "/submitTx": (200, '{"ok":true,"relayed":0}\n')})
    node = make_node("-peer", peer.base)
    node.add_peer(older)
    assert wait_for(lambda: sorted(node.get_json("/peers")["peers"]) == sorted([peer.base, older.base]))
    mk = Key.from_file(node.datadir + "/miner.key")
    node.mine()
    to = Key().addr
    forged = dict(transfer(mk, to, 9), Sig=base64.b64encode(bytes(64)).decode())
    first, second = transfer(mk, to, 1, nonce=1), transfer(mk, to, 2, nonce=2)
    batch = [second, first, first, forged, {"Nonce": -1}, "text", second, transfer(mk, to, 3, fee=999)]
    s, h, b = node.post("/submitTxs", batch)
    assert (s, h["content-type"]) == (200, "application/json") and b.endswith(b"]\n")
    got = json.loads(b)
    assert got[1:3] == [{"ok": True, "relayed": 2}, {"error": "duplicate tx", "status": 400}]
    assert [r.get("error") for r in got] == [
        "invalid tx: bad nonce, got 2 want 1", None, "duplicate tx", "invalid tx: bad signature",
        "json: cannot unmarshal number -1 into field Transaction.Nonce of type uint64",
        "json: cannot unmarshal string into value of type Transaction", None, "fee too low"]
    assert [tx_hash(tx) for tx in (first, second)] == [t["hash"] for t in node.get_json("/mempool")["txs"]]
    # Relayed together and in order: the peer takes both (nonce 1 before 2) as one array, the
    # older peer gets one /submitTx after the other.
    assert wait_for(lambda: len(peer.get_json("/mempool")["txs"]) == 2)
    singles = lambda: [r for r in older.asked("/submitTx", "POST") if r.target == "/submitTx"]
    assert wait_for(lambda: len(singles()) == 2)
    assert [json.loads(r.body)["Nonce"] for r in singles()] == [1, 2]
    assert len(older.asked("/submitTxs", "POST")) == 1
    assert node.post("/submitTxs", [])[2] == b"[]\n"

    s, h, b = node.request("GET", "/submitTxs")
    assert (s, h["allow"]) == (405, "POST")
    for body, want in (("{", b"invalid JSON"), ("{}", b"body is not a JSON array of transactions\n"),
                       ("[" + ",".join(["{}"] * 1001) + "]", b"too many transactions: 1001 (at most 1000)\n")):
        s, h, b = node.post("/submitTxs", body)
        assert s == 400 and b.startswith(want), b
    s, h, b = node.post("/submitTxs", "[" + " " * (4 * 1024 * 1024) + "]")
    assert (s, b) == (400, b"http: request body too large\n")
