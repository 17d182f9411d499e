"""norvctl against a small fake node: the status codes, bodies and silences a real node never
produces. Each case checks both streams and the exit status."""
import base64
import hashlib
import json
import re
import time

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from norvtest import FakeNode, Key, SilentListener, closed_port_url, expect, norvctl, signing_bytes

STATUS = {"base": "http://127.0.0.1:9", "block_time_sec": 60, "head_hash": "ab" * 32, "height": 12,
          "mempool": 3, "miner": "cd" * 20, "ok": True, "peers": 4, "reward": 753968253,
          "targetBits": 18}


@pytest.fixture
def wallet(tmp_path):
    key = Key()
    return key, key.save(tmp_path / "w.key")


def posted_tx(fake):
    posts = fake.asked("/", "POST")
    assert len(posts) == 1 and posts[0].target == "/submitTx"
    tx = json.loads(posts[0].body)
    assert list(tx) == ["Type", "PubKey", "Nonce", "Fee", "TimeUTC", "To", "Amount", "ProofHash",
                        "ProofType", "Pointer", "Sig"]
    pub = Ed25519PublicKey.from_public_bytes(base64.b64decode(tx["PubKey"]))
    pub.verify(base64.b64decode(tx["Sig"]), signing_bytes(tx))  # raises when it does not verify
    return tx


# ---- balance and status: "rpc error" for 300 and above, decoding errors verbatim

@pytest.mark.parametrize("command,path", [("balance", "/balance"), ("status", "/status"),
                                          ("peers", "/peers")])
@pytest.mark.parametrize("code", [301, 404, 500])
def test_views_abort_with_rpc_error_on_status_300_and_above(fake, command, path, code):
    fake.route(path, code, "nope")
    expect(norvctl(command, "-rpc", fake.base, "-addr", "x") if command == "balance"
           else norvctl(command, "-rpc", fake.base), 2, stderr="panic: rpc error\n")


@pytest.mark.parametrize("body,message", [
    ("", "unexpected end of JSON input"),
    ("<html>", "invalid JSON: "),
    ('{"balance":"5"}', "json: cannot unmarshal string into field balanceReply.balance of type uint64"),
    ('{"balance":-1}', "json: cannot unmarshal number -1 into field balanceReply.balance of type uint64"),
    ("[1,2]", "json: cannot unmarshal array into field balanceReply of type object"),
])
def test_balance_aborts_on_a_body_that_does_not_decode(fake, body, message):
    fake.route("/balance", 200, body)
    r = norvctl("balance", "-rpc", fake.base, "-addr", "x")
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr.startswith("panic: " + message) and r.stderr.count("\n") == 1


def test_balance_shows_the_reply_for_a_custom_address(fake):
    fake.route("/balance", 200, {"ADDR": "from-node", "Balance": 150000000, "nonce": 7, "x": [1]})
    expect(norvctl("balance", "-rpc", fake.base, "-addr", "sent-text", "-key", "/nonexistent"), 0,
           stdout="========================\n"
                  "Norv Wallet Balance\n"
                  "========================\n"
                  "Wallet : custom address\n"
                  "Address: from-node\n"
                  "Balance: 1.50000000 NORV\n"
                  "Raw     : 150000000 base units\n"
                  "Nonce   : 7\n")
    assert (fake.requests[0].method, fake.requests[0].target) == ("GET", "/balance?addr=sent-text")


def test_status_layout(fake):
    fake.route("/status", 202, STATUS)  # any status below 300 is read
    expect(norvctl("status", "-rpc", fake.base), 0,
           stdout="========================\n"
                  "Norv Node Status\n"
                  "========================\n"
                  "OK         : true\n"
                  "Base       : http://127.0.0.1:9\n"
                  "Height     : 12\n"
                  "Peers      : 4\n"
                  "Mempool    : 3\n"
                  f"Miner      : {'cd' * 20}\n"
                  "TargetBits : 18\n"
                  "Block Time : 60 sec\n"
                  "Reward     : 753968253 base units\n"
                  f"Head Hash  : {'ab' * 32}\n")
    fake.route("/status", 200, "null")  # nothing to decode: every field at its zero value
    r = norvctl("status", "-rpc", fake.base)
    assert r.returncode == 0 and "OK         : false\nBase       : \nHeight     : 0\n" in r.stdout


def test_peers_lists_in_order(fake):
    fake.route("/peers", 200, {"peers": ["http://127.0.0.2:1", "http://127.0.0.3:2"]})
    expect(norvctl("peers", "-rpc", fake.base), 0,
           stdout="========================\nNorv Peers\n========================\n"
                  "1. http://127.0.0.2:1\n2. http://127.0.0.3:2\n")
    fake.route("/peers", 200, {"peers": []})
    expect(norvctl("peers", "-rpc", fake.base), 0,
           stdout="========================\nNorv Peers\n========================\n"
                  "No peers connected.\n")
    fake.route("/peers", 200, {"peers": [1]})
    expect(norvctl("peers", "-rpc", fake.base), 2,
           stderr="panic: json: cannot unmarshal number 1 into field peerList.peers of type string\n")


def test_an_unreachable_node_aborts_with_the_client_error():
    dead = closed_port_url()
    for command in ("status", "peers"):
        r = norvctl(command, "-rpc", dead)
        assert (r.returncode, r.stdout) == (2, "")
        assert re.fullmatch(rf'panic: Get "{dead}/{command}": .*connect.*\n', r.stderr, re.I), r.stderr


def test_a_node_that_never_answers_is_given_up_after_30_seconds():
    silent = SilentListener()
    try:
        r = norvctl("status", "-rpc", silent.base, timeout=60)
    finally:
        silent.close()
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr.startswith(f'panic: Get "{silent.base}/status": ') and "timed out" in r.stderr
    # The client's own account of how long it waited.
    waited = re.search(r"timed out after (\d+) milliseconds", r.stderr)
    assert waited and 30000 <= int(waited.group(1)) < 31000, r.stderr


# ---- network: getJSON's texts for the local node; per-peer blocks that never end the command

NETWORK_HEAD = ("========================\nNorv Network\n========================\n"
                "Node       : http://127.0.0.1:9\nHeight     : 12\nPeers      : 4\n"
                "Mempool    : 3\nTargetBits : 18\n\n")


@pytest.mark.parametrize("route,body,message", [
    ("/status", None, "rpc status 404"),
    ("/peers", None, "rpc status 404"),
    ("/peers", "{", "invalid JSON: "),
    ("/peers", '{"peers":{}}', "json: cannot unmarshal object into field peerList.peers of type []string"),
])
def test_network_aborts_when_the_local_node_fails(fake, route, body, message):
    fake.route("/status", 200, STATUS)
    fake.route("/peers", 200, {"peers": []})
    if body is None:
        fake.routes.pop(route)
    else:
        fake.route(route, 200, body)
    r = norvctl("network", "-rpc", fake.base)
    assert (r.returncode, r.stdout) == (2, "")
    assert r.stderr.startswith("panic: " + message) and r.stderr.count("\n") == 1


def test_network_without_peers(fake):
    fake.route("/status", 200, STATUS)
    fake.route("/peers", 200, {"peers": []})
    expect(norvctl("network", "-rpc", fake.base), 0, stdout=NETWORK_HEAD + "No connected peers.\n")


def test_network_probes_every_peer_and_keeps_list_order(fake):
    behind, ahead, failing, unhappy, slow = (FakeNode() for _ in range(5))
    silent = SilentListener()
    dead = closed_port_url()
    try:
        behind.route("/status", 200, dict(STATUS, height=10, mempool=1))
        ahead.route("/status", 200, dict(STATUS, height=15))
        failing.route("/status", 500, "")
        unhappy.route("/status", 200, dict(STATUS, ok=False, height=12))
        slow.route("/status", 200, dict(STATUS, height=12), delay=1.3)
        peers = [behind.base, ahead.base, failing.base, unhappy.base, slow.base, dead, silent.base]
        fake.route("/status", 200, STATUS)
        fake.route("/peers", 200, {"peers": peers})
        r = norvctl("network", "-rpc", fake.base)
        asked = [f.asked("/status")[0].at for f in (behind, ahead, failing, unhappy, slow)]
    finally:
        for f in (behind, ahead, failing, unhappy, slow):
            f.close()
        silent.close()
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout.startswith(NETWORK_HEAD + "Connected Peers\n------------------------\n")
    blocks = r.stdout.split("------------------------\n", 1)[1]
    ms = r"   Latency   : \d+ms\n"
    want = (
        rf"1\. {behind.base}\n   Reachable : true\n   Height    : 10\n   Sync      : peer behind by 2\n"
        rf"   Mempool   : 1\n{ms}"
        rf"2\. {ahead.base}\n   Reachable : true\n   Height    : 15\n   Sync      : local behind by 3\n"
        rf"   Mempool   : 3\n{ms}"
        rf"3\. {failing.base}\n   Reachable : no\n   Error     : rpc status 500\n"
        rf"4\. {unhappy.base}\n   Reachable : false\n   Height    : 12\n   Sync      : in sync\n"
        rf"   Mempool   : 3\n{ms}"
        rf"5\. {slow.base}\n   Reachable : true\n   Height    : 12\n   Sync      : in sync\n"
        rf"   Mempool   : 3\n   Latency   : 1\.3\d{{0,2}}s\n"
        rf'6\. {dead}\n   Reachable : no\n   Error     : Get "{dead}/status": [^\n]+\n'
        rf'7\. {silent.base}\n   Reachable : no\n   Error     : Get "{silent.base}/status": '
        r"[^\n]*timed out after 5\d\d\d milliseconds[^\n]*\n")
    assert re.fullmatch(want, blocks), blocks
    # The silent peer is given up after getJSON's 5 s; the probes run side by side: every one was
    # asked before the slow peer answered.
    assert max(asked) - min(asked) < 1.3, asked


# ---- send and proof: what they post, and the post's failure lines

def test_send_fetches_the_nonce_and_posts_a_signed_transfer(fake, wallet):
    key, path = wallet
    fake.route("/balance", 200, {"addr": key.addr, "balance": 0, "nonce": 4})
    fake.route("/submitTx", 202, "")
    to = "ef" * 20
    expect(norvctl("send", "-rpc", fake.base, "-key", path, "-to", to, "-amt", "1.5"), 0,
           stdout="========================\n"
                  "Norv Transfer Submitted\n"
                  "========================\n"
                  f"From  : {key.addr}\n"
                  f"To    : {to}\n"
                  "Amount: 1.50000000 NORV\n"
                  "Fee   : 0.00001000 NORV\n"
                  "Nonce : 5\n")
    assert (fake.requests[0].method, fake.requests[0].target) == ("GET", f"/balance?addr={key.addr}")
    tx = posted_tx(fake)
    assert (tx["Type"], tx["Nonce"], tx["Fee"], tx["To"], tx["Amount"]) == (1, 5, 1000, to, 150000000)
    assert (tx["ProofHash"], tx["ProofType"], tx["Pointer"]) == (None, 0, "")
    assert abs(tx["TimeUTC"] - time.time()) < 60


def test_send_with_a_nonce_asks_nothing_and_raw_units(fake, wallet):
    key, path = wallet
    fake.route("/submitTx", 200, "")
    r = norvctl("send", "-rpc", fake.base, "-key", path, "-to", "x", "-raw", "150000000",
                "-nonce", "7", "-fee", "0.5", "-maxfee", "1")
    assert r.returncode == 0 and "Amount: 1.50000000 NORV\nFee   : 0.50000000 NORV\nNonce : 7\n" in r.stdout
    tx = posted_tx(fake)
    assert (tx["Nonce"], tx["Amount"], tx["Fee"], tx["To"]) == (7, 150000000, 50000000, "x")


@pytest.mark.parametrize("balance_reply,message", [
    ((500, "boom"), "rpc error: status 500"),
    ((200, '{"nonce":"1"}'), "json: cannot unmarshal string into field nonceReply.nonce of type uint64"),
    ((200, '{"nonce":18446744073709551615}'), "nonce overflow"),
])
def test_send_fails_when_the_nonce_cannot_be_had(fake, wallet, balance_reply, message):
    key, path = wallet
    fake.route("/balance", *balance_reply)
    fake.route("/submitTx", 200, "")
    expect(norvctl("send", "-rpc", fake.base, "-key", path, "-to", "x", "-raw", "1"), 1,
           stderr=f"error: {message}\n")
    assert all(r.method == "GET" for r in fake.requests)


@pytest.mark.parametrize("reply,line", [
    ((400, ""), "error: rpc status 400: Bad Request"),
    ((400, "  tx nonce invalid \n"), "error: rpc status 400: tx nonce invalid"),
    ((503, "x" * 70000), "error: rpc status 503: " + "x" * 65536),
    ((301, ""), "error: rpc status 301: Moved Permanently"),
])
def test_a_refused_post_prints_the_node_text(fake, wallet, reply, line):
    key, path = wallet
    fake.route("/submitTx", *reply)
    expect(norvctl("send", "-rpc", fake.base, "-key", path, "-to", "x", "-raw", "1", "-nonce", "1"),
           1, stderr=line + "\n")
    # proof posts the same way; its other failures abort, but the post's end with status 1.
    f = path.parent / "doc.txt"
    f.write_text("doc")
    expect(norvctl("proof", "-rpc", fake.base, "-key", path, "-file", f), 1, stderr=line + "\n")


def test_a_redirect_is_a_refusal_and_is_not_followed(fake, wallet):
    key, path = wallet
    elsewhere = FakeNode()
    try:
        elsewhere.route("/submitTx", 200, "")
        elsewhere.route("/balance", 200, {"addr": key.addr, "balance": 0, "nonce": 0})
        fake.route("/submitTx", 307, "", headers={"Location": elsewhere.base + "/submitTx"})
        expect(norvctl("send", "-rpc", fake.base, "-key", path, "-to", "x", "-raw", "1", "-nonce", "1"),
               1, stderr="error: rpc status 307: Temporary Redirect\n")
        fake.route("/balance", 302, "", headers={"Location": elsewhere.base + "/balance"})
        assert norvctl("balance", "-rpc", fake.base, "-addr", key.addr).returncode != 0
        assert elsewhere.requests == []
    finally:
        elsewhere.close()


def test_proof_posts_the_digest_of_the_file(fake, wallet, tmp_path):
    key, path = wallet
    fake.route("/submitTx", 200, "")
    f = tmp_path / "doc.bin"
    f.write_bytes(bytes(range(256)) * 1000)
    digest = hashlib.sha256(f.read_bytes()).digest()
    expect(norvctl("proof", "-rpc", fake.base, "-key", path, "-file", f, "-ptype", "4294967297",
                   "-ptr", "ipfs://x <&>"), 0, stdout=f"proof committed: {digest.hex()}\n")
    tx = posted_tx(fake)
    assert (tx["Type"], tx["Nonce"], tx["Fee"], tx["ProofType"], tx["Pointer"]) == \
        (2, 1, 1000, 1, "ipfs://x <&>")
    assert base64.b64decode(tx["ProofHash"]) == digest
    assert (tx["To"], tx["Amount"]) == ("", 0)

    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    fake.requests.clear()
    expect(norvctl("proof", "-rpc", fake.base, "-key", path, "-file", empty, "-nonce", "9",
                   "-fee", "5"), 0, stdout=f"proof committed: {hashlib.sha256(b'').hexdigest()}\n")
    tx = posted_tx(fake)
    assert (tx["Nonce"], tx["Fee"]) == (9, 5)


# ---- verify: the /tx reply against the file

def tx_reply(digest_text, **extra):
    reply = {"hash": "aa" * 32, "status": "confirmed", "block_height": 7, "type": 2,
             "from": "bb" * 20, "to": "", "amount": 0, "fee": 1000, "nonce": 1,
             "time_utc": 1786665600, "proof_hash": digest_text, "proof_type": 3}
    reply.update(extra)
    return {k: v for k, v in reply.items() if v is not None}


def test_verify_matches_without_regard_to_case(fake, doc):
    f, digest = doc
    fake.route("/tx", 200, tx_reply(digest.upper(), pointer="ipfs://x"))
    expect(norvctl("verify", "-rpc", fake.base + "///", "-file", f, "-tx", " abc \t"), 0,
           stdout=f"Transaction : {'aa' * 32}\n"
                  "Status      : confirmed\n"
                  "Block       : 7\n"
                  "Proof Type  : 3\n"
                  "Pointer     : ipfs://x\n"
                  f"File SHA256 : {digest}\n"
                  f"Chain SHA256: {digest.upper()}\n"
                  "\n"
                  "VERIFIED: file matches Norv proof\n")
    assert (fake.requests[0].method, fake.requests[0].target) == ("GET", "/tx?id=abc")


def test_verify_a_pending_proof_and_a_mismatch(fake, doc):
    f, digest = doc
    fake.route("/tx", 200, tx_reply(digest + " ", status="pending", block_height=None))
    expect(norvctl("verify", "-rpc", fake.base, "-file", f, "-tx", "abc"), 1,
           stdout=f"Transaction : {'aa' * 32}\n"
                  "Status      : pending\n"
                  "Proof Type  : 3\n"
                  f"File SHA256 : {digest}\n"
                  f"Chain SHA256: {digest} \n"
                  "\n"
                  "NOT VERIFIED: file does not match Norv proof\n")


@pytest.mark.parametrize("reply,line", [
    ((404, "tx not found\n"), "error: node returned 404 Not Found: tx not found"),
    ((500, ""), "error: node returned 500 Internal Server Error: "),
    ((502, " " + "y" * 5000), "error: node returned 502 Bad Gateway: " + "y" * 4095),
    ((201, "{}"), "error: node returned 201 Created: {}"),
    ((200, "not json"), "error decoding node response: invalid JSON: "),
    ((200, '{"type":300}'),
     "error decoding node response: json: cannot unmarshal number 300 into field "
     "proofTxResponse.type of type uint8"),
    ((200, '{"type":1,"proof_hash":"aa"}'), "error: transaction is not a Norv proof transaction"),
    ((200, '{"type":2,"proof_hash":" "}'), "error: proof transaction has no proof hash"),
    ((200, '{"type":2}'), "error: proof transaction has no proof hash"),
])
def test_verify_failures(fake, doc, reply, line):
    f, _ = doc
    fake.route("/tx", *reply)
    r = norvctl("verify", "-rpc", fake.base, "-file", f, "-tx", "abc")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.startswith(line) and r.stderr.count("\n") == 1, r.stderr


def test_verify_shows_the_reason_phrase_as_received(fake, doc):
    f, _ = doc
    fake.route("/tx", 404, "gone", reason="Nowhere To Be Seen")
    expect(norvctl("verify", "-rpc", fake.base, "-file", f, "-tx", "abc"), 1,
           stderr="error: node returned 404 Nowhere To Be Seen: gone\n")
