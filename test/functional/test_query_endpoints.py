"""The query endpoints: bodies, key orders, content types, methods and error texts."""
import base64
import json

from norvtest import GENESIS_HASH, SUBSIDY, Key, proof, transfer, tx_hash

JSON = "application/json"
SNIFFED = "text/plain; charset=utf-8"


def call(node, path, method="GET"):
    return node.request(method, path)


def test_health_version_whoami_network(make_node):
    n = make_node("-advertise", " 127.0.0.1:9/// ")
    s, h, b = call(n, "/health")
    assert (s, b) == (200, b'{"ok":true}')
    s, h, b = call(n, "/version")
    assert b == b'{"protocol":"norv","version":"0.1.0-testnet"}\n' and h["content-type"] == JSON
    assert call(n, "/whoami")[2] == b'{"peer":"http://127.0.0.1:9"}\n'
    assert call(n, "/network")[2] == (
        b'{"genesis_hash":"' + GENESIS_HASH.encode() +
        b'","height":0,"network_id":"norv-testnet-1","protocol":"norv","version":"0.1.0-testnet"}\n')
    for path in ("/health", "/version", "/mempool/raw"):
        s, h, b = call(n, path, "POST")
        assert (s, b, h["allow"]) == (405, b"method not allowed\n", "GET")
        assert h["content-type"] == SNIFFED and h["x-content-type-options"] == "nosniff"
    s, h, b = call(n, "/version", "HEAD")
    assert s == 200 and b == b"" and h["content-length"] == "46"
    assert call(n, "/status", "POST")[0] == 200
    assert call(n, "/status/")[:3:2] == (404, b"404 page not found\n")


def test_status_and_stats(node):
    mined = node.mine()
    st = node.get_json("/status")
    assert list(st) == ["base", "block_time_sec", "head_hash", "height", "mempool", "miner", "ok",
                        "peers", "reward", "targetBits"]
    assert st["height"] == 1 and st["head_hash"] == mined["hash"] and st["reward"] == SUBSIDY
    assert st["targetBits"] == 18 and st["block_time_sec"] == 60 and st["peers"] == 0
    stats = node.get_json("/stats")
    assert list(stats) == ["block_time_sec", "head_hash", "height", "mempool", "ok", "peers", "reward",
                           "target_bits", "total_supply"]
    assert stats["total_supply"] == SUBSIDY and stats["target_bits"] == 18


def test_head_block_and_blocks(node):
    s, h, b = call(node, "/head")
    assert s == 200 and h["content-type"] == SNIFFED
    head = json.loads(b)
    assert head["Height"] == 0 and head["Txs"] is None and list(head)[0] == "Height"
    rows = node.get_json("/blocks")
    assert rows["count"] == 1 and rows["height"] == 0
    assert rows["blocks"][0]["prev_hash"] == "0" * 64 and rows["blocks"][0]["tx_count"] == 0
    node.mine()
    node.mine()
    assert [r["height"] for r in node.get_json("/blocks?limit=5")["blocks"]] == [2, 1, 0]
    assert [r["height"] for r in node.get_json("/blocks?limit=%2030%20")["blocks"]] == [2, 1, 0]
    assert node.get_json("/blocks?limit=1")["count"] == 1
    for bad in ("0", "-3", "abc", "1.5"):
        assert call(node, f"/blocks?limit={bad}")[2] == b"invalid limit\n"
    s, h, b = call(node, "/block?height=%2B1")
    assert s == 200 and h["content-type"] == JSON and json.loads(b)["Height"] == 1
    cases = {"/block": (400, b"missing height\n"), "/block?height=-1": (400, b"invalid height\n"),
             "/block?height=1.5": (400, b"invalid height\n"), "/block?height=+1": (400, b"invalid height\n"),
             "/block?height=3": (404, b"block height out of range\n")}
    for path, want in cases.items():
        s, h, b = call(node, path)
        assert (s, b) == want, path


def test_head_is_not_sent_again_to_a_poller_that_holds_it(node):
    node.mine()
    s, h, b = node.request("GET", "/head")
    tag = h["etag"]
    assert s == 200 and tag == '"%s"' % base64.b64decode(json.loads(b)["Hash"]).hex()
    for value in (tag, f'W/{tag}', f'"x", {tag}', "*"):
        s, h2, b2 = node.request("GET", "/head", headers={"If-None-Match": value})
        assert (s, b2, h2["etag"]) == (304, b"", tag), value
    assert node.request("GET", "/head", headers={"If-None-Match": '"0"'})[2] == b
    node.mine()
    s, h3, b3 = node.request("GET", "/head", headers={"If-None-Match": tag})
    assert s == 200 and h3["etag"] != tag and json.loads(b3)["Height"] == 2


def test_balance_address_tx_and_pool(node):
    miner = node.get_json("/status")["miner"]
    s, h, b = call(node, "/balance")
    assert b == b'{"addr":"","balance":0,"nonce":0}\n' and h["content-type"] == SNIFFED
    assert json.loads(call(node, "/balance?addr=%20x")[2]) == {"addr": " x", "balance": 0, "nonce": 0}
    assert node.get_json("/mempool") == {"count": 0, "txs": []}
    assert node.get_json("/mempool/raw") == {"count": 0, "txs": []}
    assert node.get_json("/address?addr=" + "ab" * 20) == {
        "addr": "ab" * 20, "balance": 0, "nonce": 0, "tx_count": 0, "txs": []}
    assert call(node, "/address?addr=%20")[2] == b"missing addr\n"
    assert call(node, "/tx")[2] == b"missing id\n"

    # The test signs with the node's own miner key to fund a key of its own.
    mk = Key.from_file(node.datadir + "/miner.key")
    assert mk.addr == miner
    node.mine()
    user = Key()
    t = transfer(mk, user.addr, 50000)
    assert node.post("/submitTx", t)[0] == 200
    pool = node.get_json("/mempool")
    assert pool["count"] == 1
    assert list(pool["txs"][0]) == ["hash", "type", "from", "to", "amount", "fee", "nonce", "time_utc"]
    assert pool["txs"][0]["hash"] == tx_hash(t) and pool["txs"][0]["from"] == miner
    assert node.get_json("/mempool/raw")["txs"] == [t]
    pending = node.get_json("/tx?id=" + tx_hash(t))
    assert pending["status"] == "pending" and "block_height" not in pending
    assert call(node, "/tx?id=" + tx_hash(t).upper())[:3:2] == (404, b"tx not found\n")
    node.mine()
    confirmed = node.get_json("/tx?id=%20" + tx_hash(t))
    assert confirmed["status"] == "confirmed" and confirmed["block_height"] == 2
    assert "proof_hash" not in confirmed

    p = proof(user, bytes(range(32)), pointer="ipfs://x")
    assert node.post("/submitTx", p)[0] == 200
    node.mine()
    row = node.get_json("/tx?id=" + tx_hash(p))
    assert list(row)[-3:] == ["proof_hash", "proof_type", "pointer"]
    assert row["proof_hash"] == bytes(range(32)).hex() and row["pointer"] == "ipfs://x"

    addr = node.get_json("/address?addr=" + user.addr)
    assert addr["tx_count"] == 2 and addr["balance"] == 49000 and addr["nonce"] == 1
    assert [r["direction"] for r in addr["txs"]] == ["incoming", "outgoing"]
    assert list(addr["txs"][0]) == ["hash", "block_height", "type", "from", "to", "amount", "fee", "nonce",
                                    "time_utc", "direction"]
