"""Proof receipts: /proof and /proofs on a real node, norvctl receipt fetching and saving them, and
verify -receipt checking them with the node stopped. Each tampered receipt fails with its check
named."""
import base64
import hashlib
import json
import os
import time

import pytest

from norvtest import Key, Node, build_block, header, norvctl, proof, transfer, tx_hash

REPORT_END_OK = "\nVERIFIED: file matches Norv proof\n"


@pytest.fixture
def chain(tmp_path):
    """A node mining to a known key, and a document whose proof is the third of five transactions
    in block 2 (so its path has three levels and an odd last entry); a second proof of the same
    document follows in block 3."""
    key = Key()
    keyfile = key.save(tmp_path / "miner.key")
    node = Node("-key", keyfile)
    node.mine()  # block 1 pays the key
    doc = tmp_path / "contract.txt"
    doc.write_bytes(b"signed by both parties\n")
    digest = hashlib.sha256(doc.read_bytes()).digest()
    txs = [transfer(key, "12" * 20, 10, nonce=1), transfer(key, "34" * 20, 20, nonce=2),
           proof(key, digest, nonce=3, pointer="first"), transfer(key, "56" * 20, 30, nonce=4),
           transfer(key, "78" * 20, 40, nonce=5)]
    for tx in txs:
        status, _, body = node.post("/submitTx", tx)
        assert status == 200, body
    first = tx_hash(txs[2])
    state = {"node": node, "key": key, "home": tmp_path, "doc": doc, "digest": digest.hex(),
             "first": first}
    # Pending first: /proofs lists it, /proof has nothing to show yet.
    assert proofs(node, digest.hex().upper()) == [{"hash": first, "status": "pending",
                                                   "sender": key.addr,
                                                   "time": txs[2]["TimeUTC"]}]
    assert node.get(f"/proof?tx={first}") == (404, b"tx is pending: no proof until it is in a block\n")
    node.mine()  # block 2
    second_tx = proof(key, digest, nonce=6, pointer="second")
    assert node.post("/submitTx", second_tx)[0] == 200
    state["second"] = tx_hash(second_tx)
    yield state
    node.stop()


def proofs(node, digest):
    answer = node.get_json(f"/proofs?digest={digest}")
    assert answer["count"] == len(answer["proofs"]) and answer["digest"] == digest.lower()
    return answer["proofs"]


def run(*args, home):
    r = norvctl(*args, cwd=home)
    return r.returncode, r.stdout, r.stderr


def test_proof_endpoints(chain):
    node, first = chain["node"], chain["first"]
    rows = proofs(node, chain["digest"])
    assert [(r["hash"], r["status"], r.get("height")) for r in rows] == [
        (first, "confirmed", 2), (chain["second"], "pending", None)]

    # Paged like /address: confirmed rows first, then pending ones; "count" stays the total.
    page = lambda q: node.get_json(f"/proofs?digest={chain['digest']}&{q}")
    assert [r["hash"] for r in page("limit=1")["proofs"]] == [first]
    assert [(r["hash"], page("offset=1")["count"]) for r in page("offset=1")["proofs"]] == [
        (chain["second"], 2)]
    assert page("offset=5&limit=1000")["proofs"] == []
    for q, text in [("limit=0", "limit must be from 1 to 1000"), ("limit=1001", "limit must be from 1 to 1000"),
                    ("offset=-1", "offset must be a whole number from 0")]:
        assert node.get(f"/proofs?digest={chain['digest']}&{q}") == (400, (text + "\n").encode()), q

    answer = node.get_json(f"/proof?tx={first}")
    assert sorted(answer) == ["block", "confirmations", "index", "path", "tx"]
    block = node.get_json("/block?height=2")
    assert answer["block"] == {k: v for k, v in block.items() if k != "Txs"}
    assert (answer["index"], answer["confirmations"], answer["tx"]) == (2, 1, block["Txs"][2])
    # The path from the leaf up, computed here from the block's transactions: C's sibling D, then
    # H(A+B), then the node over E paired with itself.
    h = [bytes.fromhex(tx_hash(t)) for t in block["Txs"]]
    pair = lambda a, b: hashlib.sha256(a + b).digest()
    e2 = pair(h[4], h[4])
    assert answer["path"] == [h[3].hex(), pair(h[0], h[1]).hex(), pair(e2, e2).hex()]

    for query, status, text in [
        ("/proof?tx=", 400, "missing tx"),
        (f"/proof?tx={first.upper()}", 404, "tx not found"),
        (f"/proof?tx={'0' * 64}", 404, "tx not found"),
        ("/proofs?digest=", 400, "missing digest"),
        ("/proofs?digest=abc", 400, "digest must be 64 hex characters"),
        (f"/proofs?digest={'a' * 63}", 400, "digest must be 64 hex characters"),
        (f"/proofs?digest={'a' * 65}", 400, "digest must be 64 hex characters"),
        (f"/proofs?digest={'g' * 64}", 400, "digest must be 64 hex characters"),
    ]:
        assert node.get(query) == (status, (text + "\n").encode()), query
    assert proofs(node, "0" * 64) == []


def block_lines(node, height):
    """The lines of a saved receipt's block: its height, hash and time (UTC)."""
    block = node.get_json(f"/block?height={height}")
    when = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(block["TimeUTC"]))
    return (f"Block       : {height}\nBlock hash  : {base64.b64decode(block['Hash']).hex()}\n"
            f"Block time  : {when} ({block['TimeUTC']})\n")


def test_receipt_checks_out_offline_and_tampering_names_the_check(chain):
    node, home, doc, first = chain["node"], chain["home"], chain["doc"], chain["first"]
    # By file: the earliest confirmed proof, the others listed.
    code, out, err = run("receipt", "-rpc", node.base, "-file", doc, home=home)
    assert (code, err) == (0, ""), err
    saved = f"{first}.receipt.json"
    assert out == (f"2 proofs commit this file; taking the earliest confirmed one:\n"
                   f"  {first}  confirmed at height 2  from {chain['key'].addr}\n"
                   f"  {chain['second']}  pending  from {chain['key'].addr}\n"
                   f"receipt saved: {saved}\n" + block_lines(node, 2))
    receipt_path = home / saved
    original = receipt_path.read_bytes()
    assert original == node.get(f"/proof?tx={first}")[1]

    # Never overwritten, by -out either.
    other = home / "other.json"
    other.write_text("mine")
    for args in (("-file", doc), ("-tx", first, "-out", other)):
        code, out, err = run("receipt", "-rpc", node.base, *args, home=home)
        target = other if "-out" in args else saved
        assert (code, err) == (1, f"error: {target} exists; not overwritten\n")
    assert receipt_path.read_bytes() == original and other.read_text() == "mine"

    # A receipt of a block on another branch (the same transaction, a header of its own) holds
    # offline; the node says the block is not on its main chain.
    receipt = json.loads(original)
    node.mine()  # block 3: confirmations 2
    parent = node.get_json("/block?height=1")
    fork = build_block(parent, "ab" * 20, [receipt["tx"]], bits=8)
    forked = dict(receipt, block={k: v for k, v in fork.items() if k != "Txs"},
                  path=[], index=0)
    forked_path = home / "forked.json"
    forked_path.write_text(json.dumps(forked))
    code, out, err = run("verify", "-file", doc, "-receipt", forked_path, home=home)
    assert (code, err) == (0, "") and out.endswith(REPORT_END_OK)
    code, out, err = run("verify", "-file", doc, "-receipt", forked_path, "-rpc", node.base,
                         home=home)
    assert (code, err) == (1, "")
    assert out.endswith("Main chain  : no, the node has another block at height 2\n\n"
                        "NOT VERIFIED: block is not on the node's main chain at height 2\n")

    code, out, err = run("verify", "-file", doc, "-receipt", receipt_path, "-rpc", node.base,
                         home=home)
    assert (code, err) == (0, "")
    assert "Main chain  : yes, block 2 of the node's main chain\nConfirmations: 2\n" in out

    node.stop()
    code, out, err = run("verify", "-file", doc, "-receipt", receipt_path, home=home)
    block_hash = base64.b64decode(receipt["block"]["Hash"]).hex()
    assert (code, err) == (0, "")
    block_time = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(receipt["block"]["TimeUTC"]))
    assert out == (f"Transaction : {first}\n"
                   "Status      : confirmed\n"
                   "Block       : 2\n"
                   f"Block time  : {block_time} ({receipt['block']['TimeUTC']})\n"
                   "Proof Type  : 1\n"
                   "Pointer     : first\n"
                   f"File SHA256 : {chain['digest']}\n"
                   f"Chain SHA256: {chain['digest']}\n"
                   f"Checked     : single-file receipt, offline, against the receipt's block "
                   f"{block_hash}\n" + REPORT_END_OK)

    def edited(change):
        r = json.loads(original)
        change(r)
        return r

    def rehashed_with_bits(r, bits):
        b = r["block"]
        b["TargetBits"] = bits
        raw = header(b["Height"], b["Miner"], base64.b64decode(b["PrevHash"]), b["TimeUTC"], bits,
                     b["Nonce"], base64.b64decode(b["MerkleRoot"]))
        b["Hash"] = base64.b64encode(hashlib.sha256(raw).digest()).decode()

    def flip_path(r):
        p = bytearray.fromhex(r["path"][1])
        p[0] ^= 1
        r["path"][1] = p.hex()

    changed_doc = home / "changed.txt"
    changed_doc.write_bytes(doc.read_bytes() + b" ")
    foreign = {"block": {k: v for k, v in parent.items() if k != "Txs"}}  # block 1's header
    cases = [
        ("changed file", changed_doc, receipt, "file does not match Norv proof"),
        ("changed path entry", doc, edited(flip_path),
         "Merkle path does not lead to the block's Merkle root"),
        ("other index", doc, edited(lambda r: r.update(index=3)),
         "Merkle path does not lead to the block's Merkle root"),
        ("changed header field", doc, edited(lambda r: r["block"].update(TimeUTC=r["block"]["TimeUTC"] + 1)),
         "block header does not hash to the block hash"),
        ("foreign block", doc, edited(lambda r: r.update(foreign)),
         "Merkle path does not lead to the block's Merkle root"),
        ("work short of its bits", doc, edited(lambda r: rehashed_with_bits(r, 250)),
         "block hash does not meet its target bits"),
        ("changed pointer", doc, edited(lambda r: r["tx"].update(Pointer="forged")),
         "transaction signature does not verify: bad signature"),
    ]
    for name, file, body, check in cases:
        path = home / "case.json"
        path.write_text(json.dumps(body))
        code, out, err = run("verify", "-file", file, "-receipt", path, home=home)
        assert (code, err) == (1, ""), name
        assert out.endswith(f"\nNOT VERIFIED: {check}\n"), (name, out)

    for body, text in [("{", "error decoding receipt: "), ('{"tx":null}', "error decoding receipt: "),
                       (json.dumps(edited(lambda r: r["tx"].update(Type=1))),
                        "error: transaction is not a Norv proof transaction\n")]:
        (home / "bad.json").write_text(body)
        code, out, err = run("verify", "-file", doc, "-receipt", home / "bad.json", home=home)
        assert (code, out) == (1, "") and err.startswith(text), (body, err)


def test_receipt_by_hash_and_its_refusals(chain):
    node, home, first = chain["node"], chain["home"], chain["first"]
    assert run("receipt", "-rpc", node.base, home=home) == (2, "", "error: -tx or -file is required\n")
    out_file = home / "r" / "x.json"
    os.mkdir(home / "r")
    assert run("receipt", "-rpc", node.base, "-tx", first, "-out", out_file, home=home) == (
        0, f"receipt saved: {out_file}\n" + block_lines(node, 2), "")
    assert json.loads(out_file.read_text())["tx"]["Pointer"] == "first"
    # Pending and unknown transactions have no receipt; nor has a file no proof commits.
    assert run("receipt", "-rpc", node.base, "-tx", chain["second"], home=home) == (
        1, "", "error: node returned 404 Not Found: tx is pending: no proof until it is in a block\n")
    lone = home / "lone.txt"
    lone.write_text("never committed")
    assert run("receipt", "-rpc", node.base, "-file", lone, home=home) == (
        1, "", "error: no proof of this file is known to the node\n")
    assert not list(home.glob("*.receipt.json"))
