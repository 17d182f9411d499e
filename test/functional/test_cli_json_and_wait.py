"""norvctl's machine-readable output (-json) on every command, checked against the node's own
answers; tx HASH; and -wait following a sent transaction to its confirmation, a time-out, or its
drop from the pool."""
import base64
import hashlib
import json
import subprocess
import threading
import time

import pytest

from norvtest import NORVCTL, SUBSIDY, Key, Node, build_block, norvctl, transfer, tx_hash, wait_for


def js(r, status=0):
    """The one JSON object a -json run printed (nothing on standard error), after its status."""
    assert (r.returncode, r.stderr) == (status, ""), (r.returncode, r.stdout, r.stderr)
    assert r.stdout.endswith("\n") and r.stdout.count("\n") == 1, r.stdout
    return json.loads(r.stdout)


@pytest.fixture
def funded(tmp_path):
    """A wallet key holding one subsidy, and a node mining to it on request."""
    key = Key()
    path = key.save(tmp_path / "w.key")
    node = Node("-key", path)
    node.mine()
    yield key, path, node
    node.stop()


def test_every_command_prints_one_object_matching_the_node(funded, tmp_path, make_node):
    key, path, node = funded
    rpc = ("-rpc", node.base)

    made = js(norvctl("keygen", "-json", "-out", tmp_path / "new.key"))
    assert made == {"address": made["address"], "path": str(tmp_path / "new.key")}
    assert js(norvctl("addr", "-key", tmp_path / "new.key", "-json")) == {"address": made["address"]}

    got = js(norvctl("balance", "-json", "-key", path, *rpc))
    assert got == {"wallet": str(path), "address": key.addr, "balance": SUBSIDY,
                   "balance_norv": "7.53968253", "nonce": 0}

    status = node.get_json("/status")
    got = js(norvctl("status", "-json", *rpc))
    assert got == {"ok": status["ok"], "base": status["base"], "height": status["height"],
                   "peers": status["peers"], "mempool": status["mempool"], "miner": status["miner"],
                   "target_bits": status["targetBits"], "block_time_sec": status["block_time_sec"],
                   "reward": status["reward"], "reward_norv": "7.53968253",
                   "head_hash": status["head_hash"]}

    other = make_node("-peer", node.base)
    assert wait_for(lambda: node.get_json("/peers")["peers"] == [other.base]
                    or other.get_json("/peers")["peers"] == [node.base])
    got = js(norvctl("peers", "-json", "-rpc", other.base))
    assert got == other.get_json("/peers")
    got = js(norvctl("network", "-json", "-rpc", other.base))
    assert got["node"]["height"] == other.get_json("/status")["height"]
    [probe] = got["peers"]
    assert probe["peer"] == node.base and probe["probed"] and probe["reachable"]
    assert probe["height"] == 1 and isinstance(probe["latency_ms"], int)

    to = "34" * 20
    sent = js(norvctl("send", "-json", "-key", path, "-to", to, "-amt", "0.5", *rpc))
    [row] = node.get_json("/mempool")["txs"]
    assert sent == {"hash": row["hash"], "from": key.addr, "to": to, "amount": 50000000,
                    "amount_norv": "0.50000000", "fee": 1000, "fee_norv": "0.00001000", "nonce": 1}
    assert js(norvctl("tx", sent["hash"], "-json", *rpc)) == {
        "hash": sent["hash"], "state": "pending", "position": 1, "pool": 1, "type": 1,
        "type_name": "transfer", "from": key.addr, "to": to, "amount": 50000000,
        "amount_norv": "0.50000000", "fee": 1000, "fee_norv": "0.00001000", "nonce": 1,
        "time_utc": row["time_utc"]}

    doc = tmp_path / "doc.txt"
    doc.write_text("signed and sealed\n")
    digest = hashlib.sha256(doc.read_bytes()).hexdigest()
    proof = js(norvctl("proof", "-json", "-key", path, "-file", doc, "-nonce", "2", *rpc))
    assert proof["digest"] == digest and proof["nonce"] == 2 and proof["fee"] == 1000
    assert proof["hash"] in [r["hash"] for r in node.get_json("/mempool")["txs"]]
    assert js(norvctl("tx", "-json", *rpc, proof["hash"]))["position"] == 2

    node.mine()
    node.mine()
    block2 = node.get_json("/block?height=2")
    block2_hash = base64.b64decode(block2["Hash"]).hex()
    got = js(norvctl("tx", proof["hash"], "-json", *rpc))
    assert got == {
        "hash": proof["hash"], "state": "confirmed", "height": 2, "confirmations": 2, "type": 2,
        "type_name": "proof", "from": key.addr, "fee": 1000, "fee_norv": "0.00001000", "nonce": 2,
        "time_utc": got["time_utc"], "proof_hash": digest, "proof_type": 1, "pointer": "",
        "block_hash": block2_hash, "block_time": block2["TimeUTC"]}
    # The whole transaction in the plain form too.
    r = norvctl("tx", proof["hash"], *rpc)
    assert r.returncode == 0, r.stderr
    for line in ("Type         : proof (2)", f"From         : {key.addr}", "Fee          : 0.00001000 NORV",
                 "Nonce        : 2", f"Proof SHA256 : {digest}", "State        : confirmed",
                 "Block        : 2", f"Block hash   : {block2_hash}", "Confirmations: 2"):
        assert line + "\n" in r.stdout, r.stdout
    assert f"Block time   : " in r.stdout and f"({block2['TimeUTC']})" in r.stdout
    got = js(norvctl("verify", "-json", "-file", doc, "-tx", proof["hash"], *rpc))
    assert got == {"tx": proof["hash"], "status": "confirmed", "block": 2,
                   "block_hash": block2_hash, "block_time": block2["TimeUTC"], "proof_type": 1,
                   "file_sha256": digest, "chain_sha256": digest, "verified": True}
    receipt = tmp_path / "r.json"
    assert js(norvctl("receipt", "-json", "-file", doc, "-out", receipt, *rpc)) == {
        "tx": proof["hash"], "path": str(receipt), "block": 2, "block_hash": block2_hash,
        "block_time": block2["TimeUTC"], "confirmations": 2}
    got = js(norvctl("verify", "-json", "-file", doc, "-receipt", receipt, *rpc))
    assert got["verified"] and got["checked"] == "offline" and got["main_chain"]
    assert got["confirmations"] == 2 and got["block"] == 2

    # A changed file: the verdict in the object, and the status of the plain form.
    doc.write_text("signed, sealed and altered\n")
    got = js(norvctl("verify", "-json", "-file", doc, "-tx", proof["hash"], *rpc), status=1)
    assert got["verified"] is False
    got = js(norvctl("verify", "-json", "-file", doc, "-receipt", receipt), status=1)
    assert got["verified"] is False and got["reason"] == "file does not match Norv proof"


@pytest.mark.parametrize("args,status,error", [
    (("send",), 1, "recipient address required: use -to ADDRESS"),
    (("send", "-to", "x", "-amt", "1", "-fee", "1"), 1,
     "fee 1.00000000 NORV (100000000 base units) is above the ceiling of 0.01000000 NORV "
     "(1000000 base units); pass -maxfee to allow it"),
    (("addr", "-key", "missing.key"), 2, "open missing.key: no such file or directory"),
    (("status", "-bogus"), 2, "flag provided but not defined: -bogus"),
    (("verify",), 2, "-file is required"),
    (("tx",), 1, "transaction hash required: norvctl tx HASH"),
    (("tx", "abc"), 1, 'invalid transaction hash "abc"'),
])
def test_errors_are_an_object_with_the_usual_status(tmp_path, args, status, error):
    assert js(norvctl(*args, "-json", cwd=tmp_path), status) == {"error": error}


def test_tx_of_an_unknown_transaction(node):
    unknown = "ab" * 32
    r = norvctl("tx", unknown, "-rpc", node.base)
    assert (r.returncode, r.stdout) == (1, f"Transaction  : {unknown}\nState        : unknown to the node\n")
    assert js(norvctl("tx", unknown, "-rpc", node.base, "-json"), 1) == {"hash": unknown, "state": "unknown"}


def test_wait_follows_a_transfer_to_its_confirmations(funded):
    key, path, node = funded
    miner = threading.Thread(target=lambda: [time.sleep(1.0) or node.mine() for _ in range(2)])
    miner.start()
    r = norvctl("send", "-key", path, "-to", "56" * 20, "-raw", "7", "-rpc", node.base,
                "-wait", "-confirmations", "2", "-timeout", "60s")
    miner.join()
    assert r.returncode == 0, r.stderr
    # The plain form's lines, then the hash and the confirmation; the progress went to stderr.
    [row] = node.get_json("/block?height=2")["Txs"]
    hash_ = tx_hash(row)
    assert r.stdout.endswith("Nonce : 1\n"
                             f"Hash  : {hash_}\nState : confirmed in block 2, 2 confirmations\n")
    assert f"tx {hash_}: pending, position 1 of 1 in the node's pool\n" in r.stderr
    assert f"tx {hash_}: in block 2, 2 of 2 confirmations\n" in r.stderr


def test_wait_says_one_confirmation(funded):
    key, path, node = funded
    miner = threading.Thread(target=lambda: time.sleep(1.0) or node.mine())
    miner.start()
    r = norvctl("send", "-key", path, "-to", "56" * 20, "-raw", "7", "-rpc", node.base,
                "-wait", "-timeout", "60s")
    miner.join()
    assert r.returncode == 0, r.stderr
    assert r.stdout.endswith("State : confirmed in block 2, 1 confirmation\n"), r.stdout


def test_wait_waits_its_whole_timeout(funded):
    # A 3 s time-out once gave up after 2 s while saying 3s: the wait is never shorter than it says.
    key, path, node = funded
    started = time.monotonic()
    r = norvctl("send", "-key", path, "-to", "56" * 20, "-raw", "7", "-rpc", node.base,
                "-wait", "-timeout", "3s")
    waited = time.monotonic() - started
    assert r.returncode == 3 and "timed out after 3s" in r.stderr, r.stderr
    assert waited >= 3.0, waited


def test_wait_gives_up_at_its_timeout(funded):
    key, path, node = funded
    r = norvctl("send", "-key", path, "-to", "56" * 20, "-raw", "7", "-rpc", node.base,
                "-wait", "-timeout", "2", "-json")
    assert r.returncode == 3, r
    got = json.loads(r.stdout)
    assert got["state"] == "pending" and got["position"] == 1
    assert got["error"] == (f"timed out after 2s waiting for transaction {got['hash']}: "
                            "pending, position 1 of 1 in the node's pool")


def test_wait_reports_a_transaction_dropped_for_its_nonce(funded):
    key, path, node = funded
    proc = subprocess.Popen([NORVCTL, "send", "-key", path, "-to", "56" * 20, "-raw", "7",
                             "-rpc", node.base, "-wait", "-timeout", "60"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert wait_for(lambda: node.get_json("/mempool")["count"] == 1)
        # Another transfer with the same nonce, confirmed in a block from elsewhere: the pool's
        # one is stale and leaves it.
        other = transfer(key, "78" * 20, 9, nonce=1)
        head = node.head()
        block = build_block(head, Key().addr, [other], bits=node.get_json("/status")["targetBits"])
        s, _, body = node.post("/submitBlock", block)
        assert s == 200, body
        out, err = proc.communicate(timeout=30)
    finally:
        proc.kill()
    assert proc.returncode == 4, (out, err)
    assert err.endswith("was dropped from the pool: nonce 1 was used by another transaction\n")
