"""What a newcomer needs beside the Parts' views: an address's history that adds up to its
balance (/history, norvctl history), transactions signed apart from sending (send -offline,
proof -offline, broadcast), and where the programs find their settings (norvd -conf and
DATADIR/norvd.conf, NORV_RPC)."""
import hashlib
import json
import os
import subprocess
import tempfile

import pytest

from norvtest import (NORVCTL, NORVD, SUBSIDY, Key, Node, closed_port_url, norvctl, run_norvd,
                      transfer, tx_hash, wait_for)


def js(r, status=0):
    assert (r.returncode, r.stderr) == (status, ""), (r.returncode, r.stdout, r.stderr)
    return json.loads(r.stdout)


def ctl(*args, env=None, cwd=None):
    environment = {k: v for k, v in os.environ.items() if k != "NORV_RPC"}
    environment.update(env or {})
    return subprocess.run([NORVCTL, *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          env=environment, timeout=60)


@pytest.fixture
def miner(tmp_path):
    """A node mining to a wallet key on request: (key, key path, node)."""
    key = Key()
    path = key.save(tmp_path / "w.key")
    node = Node("-key", path)
    yield key, path, node
    node.stop()


def changes_sum(entries):
    return sum(e["change"] for e in entries if e["status"] == "confirmed")


def test_history_adds_up_to_the_balance_with_mined_blocks(miner, tmp_path):
    key, path, node = miner
    other = Key()
    node.mine()
    rpc = ("-rpc", node.base)
    assert ctl("send", "-key", path, "-to", other.addr, "-amt", "1", *rpc).returncode == 0
    doc = tmp_path / "doc"
    doc.write_text("x")
    assert ctl("proof", "-key", path, "-file", doc, "-nonce", "2", *rpc).returncode == 0
    node.mine()  # block 2: the transfer, the proof, their fees back to the miner
    pending = ctl("send", "-json", "-key", path, "-to", other.addr, "-raw", "5", *rpc)
    pending_hash = json.loads(pending.stdout)["hash"]

    h = node.get_json(f"/history?addr={key.addr}")
    assert (h["count"], h["pending_count"], h["tx_count"], h["mined_count"]) == (5, 1, 2, 2)
    assert h["balance"] == node.get_json(f"/balance?addr={key.addr}")["balance"]
    assert changes_sum(h["entries"]) == h["balance"] == 2 * SUBSIDY - 100000000
    kinds = [(e["status"], e["kind"], e.get("height")) for e in h["entries"]]
    assert kinds == [("pending", "sent", None), ("confirmed", "mined", 2),
                     ("confirmed", "proof", 2), ("confirmed", "sent", 2), ("confirmed", "mined", 1)]
    first = h["entries"][0]
    assert first["hash"] == pending_hash and first["counterparty"] == other.addr
    assert first["change"] == -(5 + 1000)
    reward = h["entries"][1]
    assert reward["amount"] == SUBSIDY + 2000 and reward["fees"] == 2000
    assert reward["block"] == node.get_json("/status")["head_hash"]
    assert reward["time"] == node.head()["TimeUTC"]
    assert h["entries"][2]["digest"] == hashlib.sha256(b"x").hexdigest()
    # The recipient's side.
    theirs = node.get_json(f"/history?addr={other.addr}")
    assert [(e["status"], e["kind"], e["change"], e["counterparty"]) for e in theirs["entries"]] == [
        ("pending", "received", 5, key.addr), ("confirmed", "received", 100000000, key.addr)]
    # Pages put together are the whole list.
    paged = [e for off in range(0, 5, 2)
             for e in node.get_json(f"/history?addr={key.addr}&limit=2&offset={off}")["entries"]]
    assert paged == h["entries"]
    assert node.get_json(f"/history?addr={key.addr}&offset=9")["entries"] == []
    mined = node.get_json(f"/history?addr={key.addr}&kind=mined")
    assert [e["height"] for e in mined["entries"]] == [2, 1] and mined["count"] == 5
    for query, error in (("", "missing addr"), (f"addr={key.addr}&limit=0", "limit must be from 1 to 1000"),
                         (f"addr={key.addr}&offset=-1", "offset must be a whole number from 0"),
                         (f"addr={key.addr}&kind=sent", "kind must be mined or absent")):
        assert node.get(f"/history?{query}") == (400, (error + "\n").encode())

    # norvctl history: by key or address, in NORV, and -json with the NORV texts beside.
    r = ctl("history", "-key", path, *rpc)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[:6] == ["========================", "Norv History", "========================",
                         f"Address : {key.addr}", f"Balance : {h['balance'] / 1e8:.8f} NORV",
                         "Entries : 5 (1 pending, 2 transactions, 2 blocks mined)"]
    assert any(l.startswith("pending") and "-0.00001005" in l and f"to {other.addr}" in l
               for l in lines), r.stdout
    assert any(l.startswith("1 ") and "mined" in l and "+7.53968253" in l for l in lines), r.stdout
    assert lines[-1] == f"Confirmed entries add up to {h['balance'] / 1e8:.8f} NORV"
    got = js(ctl("history", "-addr", key.addr, "-limit", "2", "-offset", "1", "-json", *rpc))
    assert [e["kind"] for e in got["entries"]] == ["mined", "proof"]
    assert got["entries"][0]["change_norv"] == f"+{(SUBSIDY + 2000) / 1e8:.8f}"
    assert got["balance_norv"] == f"{h['balance'] / 1e8:.8f}"
    r = ctl("history", "-addr", key.addr, "-limit", "2", *rpc)
    assert r.stdout.splitlines()[-1] == f"More: norvctl history -addr {key.addr} -offset 2"
    r = ctl("history", "-addr", key.addr, "-limit", "5000", *rpc)
    assert (r.returncode, r.stderr) == (1, "error: rpc status 400: limit must be from 1 to 1000\n")


def test_offline_signing_and_broadcast(miner, tmp_path):
    key, path, node = miner
    node.mine()
    to = Key().addr
    nowhere = closed_port_url()
    # No node is asked: -nonce must be given; the signed transaction is printed.
    r = ctl("send", "-offline", "-key", path, "-to", to, "-raw", "7", "-rpc", nowhere)
    assert (r.returncode, r.stderr) == (1, "error: -offline needs -nonce: no node is asked for it\n")
    r = ctl("send", "-offline", "-wait", "-nonce", "1", "-key", path, "-to", to, "-raw", "7")
    assert (r.returncode, r.stderr) == (1, "error: -wait needs a node: not with -offline\n")
    first = js(ctl("send", "-offline", "-nonce", "1", "-key", path, "-to", to, "-raw", "7",
                   "-rpc", nowhere))
    assert (first["Nonce"], first["To"], first["Amount"], first["Type"]) == (1, to, 7, 1)
    doc = tmp_path / "doc"
    doc.write_text("offline")
    r = ctl("proof", "-offline", "-key", path, "-file", doc)
    assert (r.returncode, r.stderr) == (1, "error: -offline needs -nonce: no node is asked for it\n")
    second = js(ctl("proof", "-offline", "-nonce", "2", "-key", path, "-file", doc, "-rpc", nowhere))
    assert second["Type"] == 2 and second["Nonce"] == 2
    assert node.get_json("/mempool")["count"] == 0

    # One transaction from a file; then an array from standard input, one of them refused.
    one = tmp_path / "one.json"
    one.write_text(json.dumps(first))
    r = ctl("broadcast", "-rpc", node.base, one)
    assert (r.returncode, r.stdout) == (
        0, f"{tx_hash(first)}  accepted, relayed to 0 peers\n1 accepted, 0 refused\n"), r.stderr
    both = json.dumps([first, second])
    r = subprocess.run([NORVCTL, "broadcast", "-json", "-rpc", node.base, "-"], input=both,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 1, r.stderr
    got = json.loads(r.stdout)
    assert got["accepted"] == 1 and got["refused"] == 1
    assert got["results"][0]["hash"] == tx_hash(first) and got["results"][0]["ok"] is False
    assert got["results"][1] == {"hash": tx_hash(second), "ok": True, "relayed": 0}
    assert {t["hash"] for t in node.get_json("/mempool")["txs"]} == {tx_hash(first), tx_hash(second)}
    # Bad input is named and nothing is sent.
    bad = tmp_path / "bad.json"
    bad.write_text(json.dumps([first, {"Type": "x"}]))
    r = ctl("broadcast", "-rpc", nowhere, bad)
    assert r.returncode == 1 and r.stderr.startswith(f"error: {bad}: transaction 2: "), r.stderr


def test_norv_rpc_names_the_node_when_rpc_is_not_given(miner, tmp_path):
    key, path, node = miner
    r = ctl("balance", "-addr", key.addr, "-json", env={"NORV_RPC": node.base})
    assert js(r)["address"] == key.addr
    # The command line wins, and the listing is unchanged.
    r = ctl("balance", "-addr", key.addr, "-rpc", closed_port_url(), env={"NORV_RPC": node.base})
    assert r.returncode == 2
    r = ctl("status", "-h", env={"NORV_RPC": node.base})
    assert '(default "http://127.0.0.1:8080")' in r.stderr
    # norvd -sendto too.
    node.mine()
    env = {**os.environ, "NORV_RPC": node.base}
    r = subprocess.run([NORVD, "-datadir", tempfile.mkdtemp(), "-key", path, "-sendto", "12" * 20,
                        "-amount", "5", "-fee", "1000"], capture_output=True, text=True,
                       env=env, timeout=30)
    assert r.returncode == 0, r.stderr
    assert node.get_json("/mempool")["count"] == 1


def test_node_configuration_file(tmp_path):
    datadir = tmp_path / "data"
    datadir.mkdir()
    # DATADIR/norvd.conf is read when it exists; the command line wins over it.
    (datadir / "norvd.conf").write_text("# a node\n\nadvertise = http://10.9.8.7:8080\nmine=false\n")
    node = Node(datadir=str(datadir))
    try:
        assert node.get_json("/whoami") == {"peer": "http://10.9.8.7:8080"}
    finally:
        node.stop()
    node = Node("-advertise", "http://10.1.1.1:9", datadir=str(datadir))
    try:
        assert node.get_json("/whoami") == {"peer": "http://10.1.1.1:9"}
    finally:
        node.stop()
    # -conf names another file, which then replaces the default one.
    conf = tmp_path / "other.conf"
    conf.write_text("advertise=http://10.5.5.5:1\n")
    node = Node("-conf", str(conf), datadir=str(datadir))
    try:
        assert node.get_json("/whoami") == {"peer": "http://10.5.5.5:1"}
    finally:
        node.stop()
    # Errors name the file and the line, and the node does not start.
    for text, error in (("mine=true\nminee=true\n", 'unknown option "minee"'),
                        ("mine=maybe\n", 'invalid boolean value "maybe" for -mine: parse error'),
                        ("mine\n", 'expected name=value, got "mine"')):
        conf.write_text(text)
        line = 2 if "minee" in text else 1
        r = run_norvd("-datadir", str(datadir), "-conf", str(conf))
        assert (r.returncode, r.stdout, r.stderr) == (2, "", f"{conf}:{line}: {error}\n")
    r = run_norvd("-datadir", str(datadir), "-conf", str(tmp_path / "missing.conf"))
    assert r.returncode == 2 and "missing.conf: no such file or directory" in r.stderr
    # The listing is the command line's own.
    assert "-conf" not in run_norvd("-h").stderr
