"""norvd -sendto: one signed transfer from the node's key, submitted to a running node."""
import base64
import json
import os
import re
import subprocess
import tempfile

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from norvtest import NORVD, SUBSIDY, Key, free_port, signing_bytes

LOG_PREFIX = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
BAD_ADDRESS = "sendto must be a 40-char lowercase hex address"


def send(rpc, *args, datadir=None, timeout=30):
    datadir = datadir or tempfile.mkdtemp(prefix="norv-send-")
    return subprocess.run([NORVD, "-datadir", datadir, "-rpc", rpc, *args], capture_output=True,
                          text=True, timeout=timeout)


def fatal(r, message):
    """The run ended with status 1 after exactly one log line holding message."""
    assert r.returncode == 1, r.stderr
    assert re.fullmatch(LOG_PREFIX + message + "\n", r.stderr), r.stderr


def test_funded_miner_key_sends_and_the_balance_moves(node):
    miner = Key.from_file(os.path.join(node.datadir, "miner.key"))
    node.mine()
    to = Key().addr
    # Another data directory, the node's key through -key; blanks and upper case are accepted.
    elsewhere = os.path.join(tempfile.mkdtemp(), "a", "b")
    r = send(node.rpc, "-key", os.path.join(node.datadir, "miner.key"), "-sendto",
             f"  {to.upper()}\t", "-amount", "250000", "-fee", "1000", datadir=elsewhere)
    assert r.returncode == 0, r.stderr
    m = re.fullmatch(LOG_PREFIX + f"sent tx ok: from={miner.addr} to={to} amount=250000 fee=1000 "
                     r"nonce=1 hash=([0-9a-f]{64})\n", r.stderr)
    assert m, r.stderr
    assert os.listdir(elsewhere) == []  # created, and no key made there
    tx_hash = m.group(1)
    assert [t["hash"] for t in node.get_json("/mempool")["txs"]] == [tx_hash]

    node.mine()
    assert node.get_json(f"/tx?id={tx_hash}")["block_height"] == 2
    assert node.get_json(f"/balance?addr={to}")["balance"] == 250000
    # The fee comes back to the miner, who mined the block.
    assert node.get_json(f"/balance?addr={miner.addr}") == {
        "addr": miner.addr, "balance": 2 * SUBSIDY - 250000, "nonce": 1}

    # The next send takes the next nonce; without -fee the node refuses it as below its minimum.
    r = send(node.rpc, "-sendto", to, "-amount", "1", datadir=node.datadir)
    fatal(r, "submitTx status 400: fee too low")
    r = send(node.rpc, "-sendto", to, "-amount", "1", "-fee", "1000", datadir=node.datadir)
    assert r.returncode == 0 and " nonce=2 hash=" in r.stderr, r.stderr


@pytest.mark.parametrize("sendto", ["abc", "a" * 39, "a" * 41, "g" * 40, "0x" + "a" * 38,
                                    "a" * 20 + " " + "a" * 19])
def test_bad_recipient(sendto):
    # Checked before anything else: nothing listens on the port, no key is made.
    datadir = os.path.join(tempfile.mkdtemp(), "d")
    r = send(f"127.0.0.1:{free_port()}", "-sendto", sendto, "-amount", "5", datadir=datadir)
    fatal(r, BAD_ADDRESS)
    assert not os.path.exists(datadir)


def test_zero_amount_is_refused_before_the_key():
    datadir = os.path.join(tempfile.mkdtemp(), "d")
    r = send(f"127.0.0.1:{free_port()}", "-sendto", "a" * 40, datadir=datadir)
    fatal(r, re.escape("amount must be > 0"))
    assert not os.path.exists(datadir)


def test_fresh_key_has_no_coins(node):
    datadir = os.path.join(tempfile.mkdtemp(), "fresh")
    r = send(node.rpc, "-sendto", "b" * 40, "-amount", "5", "-fee", "1000", datadir=datadir)
    fatal(r, "insufficient balance: have 0 need 1005")
    key_path = os.path.join(datadir, "miner.key")
    assert os.stat(key_path).st_mode & 0o777 == 0o600
    # The same key is used the next time.
    addr = Key.from_file(key_path).addr
    assert node.get_json(f"/balance?addr={addr}")["balance"] == 0
    r = send(node.rpc, "-sendto", "b" * 40, "-amount", "7", datadir=datadir)
    fatal(r, "insufficient balance: have 0 need 7")
    assert Key.from_file(key_path).addr == addr


def test_no_node_listening():
    port = free_port()
    r = send(f"127.0.0.1:{port}", "-sendto", "c" * 40, "-amount", "5")
    fatal(r, re.escape(f'balance fetch failed: Get "http://127.0.0.1:{port}/balance?addr=') +
          r"[0-9a-f]{40}\": .+")


def test_key_file_errors_are_fatal(tmp_path):
    bad = tmp_path / "bad.key"
    bad.write_text("zz")
    r = send(f"127.0.0.1:{free_port()}", "-key", str(bad), "-sendto", "c" * 40, "-amount", "5")
    assert r.returncode == 1 and r.stderr.count("\n") == 1 and "balance" not in r.stderr


@pytest.fixture
def fake_node(make_fake):
    """make(balance_reply, submit_reply): a fake node that answers /balance and /submitTx with
    (status, body); a reply of None never answers (the connection stays open and silent)."""
    def make(balance_reply, submit_reply=(200, b'{"ok":true,"relayed":0}\n')):
        fake = make_fake()
        fake.routes["/balance"] = balance_reply or fake.hang
        fake.routes["/submitTx"] = submit_reply or fake.hang
        return fake
    return make


def balance(b, nonce):
    return 200, json.dumps({"ADDR": "x", "Balance": b, "nonce": nonce, "extra": [1]}).encode()


def test_transaction_as_sent(fake_node):
    fake = fake_node(balance(10**9, 41))
    datadir = tempfile.mkdtemp()
    to = "d" * 40
    r = send(fake.rpc, "-sendto", to.upper(), "-amount", "777", "-fee", "1234", datadir=datadir)
    assert r.returncode == 0, r.stderr
    key = Key.from_file(os.path.join(datadir, "miner.key"))
    asked_balance, posted = fake.requests
    assert (asked_balance.method, asked_balance.target) == ("GET", f"/balance?addr={key.addr}")
    assert (posted.method, posted.target, posted.headers["Content-Type"]) == \
        ("POST", "/submitTx", "application/json")
    tx = json.loads(posted.body)
    assert list(tx) == ["Type", "PubKey", "Nonce", "Fee", "TimeUTC", "To", "Amount", "ProofHash",
                        "ProofType", "Pointer", "Sig"]
    assert {k: tx[k] for k in ("Type", "Nonce", "Fee", "To", "Amount", "ProofHash", "ProofType",
                               "Pointer")} == {"Type": 1, "Nonce": 42, "Fee": 1234, "To": to,
                                               "Amount": 777, "ProofHash": None, "ProofType": 0,
                                               "Pointer": ""}
    assert base64.b64decode(tx["PubKey"]) == key.pub
    Ed25519PublicKey.from_public_bytes(key.pub).verify(base64.b64decode(tx["Sig"]), signing_bytes(tx))
    assert " nonce=42 hash=" in r.stderr


@pytest.mark.parametrize("balance_reply,submit_reply,message", [
    ((500, b"boom\n"), None, "balance fetch status 500: boom"),
    ((404, b""), None, "balance fetch status 404: "),
    ((200, b"not json"), None, "balance decode failed: invalid JSON.*"),
    ((200, b'{"balance":-1}'), None,
     re.escape("balance decode failed: json: cannot unmarshal number -1 into field ") + ".*"),
    ((200, b'{"balance":"5"}'), None, "balance decode failed: json: cannot unmarshal string .*"),
    (balance(1004, 0), None, "insufficient balance: have 1004 need 1005"),
    (balance(2**64 - 1, 0), (202, b"orphan stored"), "submitTx status 202: orphan stored"),
    (balance(1005, 0), (400, b"invalid tx: bad nonce, got 1 want 3\n"),
     "submitTx status 400: invalid tx: bad nonce, got 1 want 3"),
])
def test_replies_that_end_the_mode(fake_node, balance_reply, submit_reply, message):
    fake = fake_node(balance_reply, submit_reply)
    r = send(fake.rpc, "-sendto", "e" * 40, "-amount", "5", "-fee", "1000")
    fatal(r, message)


def test_amount_and_fee_that_overflow_are_refused(fake_node):
    fake = fake_node(balance(2**64 - 1, 0))
    r = send(fake.rpc, "-sendto", "e" * 40, "-amount", str(2**64 - 1), "-fee", "1")
    fatal(r, "amount overflow")
    assert fake.asked("/submitTx") == []


@pytest.mark.parametrize("stalled", ["balance", "submitTx"])
def test_a_silent_node_ends_the_mode(fake_node, stalled):
    fake = fake_node(None if stalled == "balance" else balance(10**6, 0),
                     None if stalled == "submitTx" else (200, b"{}"))
    r = send(fake.rpc, "-sendto", "e" * 40, "-amount", "5", "-fee", "1000")
    verb = "Get" if stalled == "balance" else "Post"
    prefix = "balance fetch failed: " if stalled == "balance" else ""
    fatal(r, re.escape(f'{prefix}{verb} "http://{fake.rpc}/') + ".*")
