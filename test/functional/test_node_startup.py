"""Start-up of norvd: version, options, key creation and reuse, log lines, fatal exits."""
import json
import os
import re
import signal
import tempfile

import pytest

from norvtest import Key, Node, free_port, relay_to, run_norvd, transfer, tx_hash, wait_for

LOG_PREFIX = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "


def test_version_prints_and_touches_nothing(tmp_path):
    r = run_norvd("-version", "-datadir", str(tmp_path / "d"))
    assert r.returncode == 0
    assert r.stdout == "norvd 0.1.0-testnet\n"
    assert not (tmp_path / "d").exists()


def test_option_errors_and_help():
    r = run_norvd("-nosuch")
    assert r.returncode == 2
    assert r.stderr.startswith("flag provided but not defined: -nosuch\n")
    assert "  -datadir string\n    \tdata directory (default \"./data\")\n" in r.stderr
    assert "  -mine\n    \tenable mining\n" in r.stderr
    r = run_norvd("-amount", "x")
    assert r.returncode == 2
    assert 'invalid value "x" for flag -amount: parse error' in r.stderr
    r = run_norvd("-h")
    assert r.returncode == 0
    assert "Usage of " in r.stderr


def test_first_start_creates_key_and_second_reuses_it(make_node):
    datadir = tempfile.mkdtemp()
    a = make_node("-sendto", "   ", datadir=datadir)  # blank -sendto starts a normal node
    log = a.wait_log("rpc listening on http://127.0.0.1:")
    key_path = os.path.join(datadir, "miner.key")
    assert os.stat(key_path).st_mode & 0o777 == 0o600
    addr = Key.from_file(key_path).addr
    lines = log.splitlines()
    assert re.fullmatch(LOG_PREFIX + "miner key: " + re.escape(key_path), lines[0])
    assert re.fullmatch(LOG_PREFIX + "miner address: " + addr, lines[1])
    assert re.fullmatch(LOG_PREFIX + "head height: 0", lines[2])
    assert re.fullmatch(LOG_PREFIX + rf"rpc listening on http://127\.0\.0\.1:{a.port}", lines[3])
    assert a.get_json("/status")["miner"] == addr
    a.stop()

    b = make_node(datadir=datadir)
    assert f"miner address: {addr}" in b.wait_log("rpc listening")
    assert b.get_json("/status")["miner"] == addr


def test_key_in_missing_directory_is_fatal(tmp_path):
    r = run_norvd("-datadir", str(tmp_path / "d"), "-key", str(tmp_path / "nope" / "k.key"),
                  "-rpc", f"127.0.0.1:{free_port()}")
    assert r.returncode == 1
    assert re.fullmatch(LOG_PREFIX + r"open .*/nope/k\.key: no such file or directory\n", r.stderr)


def test_bad_key_file_is_fatal_and_named(tmp_path):
    key = tmp_path / "k.key"
    good = Key()
    cases = [("ab" * 64 + "\n", "invalid hex byte: U+000A"),
             # A public half that belongs to another key would mine to an address no one holds.
             (good.seed.hex() + Key().pub.hex(), "invalid private key: public key does not match the seed")]
    for text, error in cases:
        key.write_text(text)
        r = run_norvd("-datadir", str(tmp_path / "d"), "-key", str(key), "-rpc", f"127.0.0.1:{free_port()}")
        assert r.returncode == 1
        assert r.stderr.endswith(f"{key}: {error}\n"), r.stderr
    key.write_text(good.seed.hex() + good.pub.hex())
    r = run_norvd("-datadir", str(tmp_path / "d"), "-key", str(key), "-rpc", "127.0.0.1:99999")
    assert f"miner address: {good.addr}" in r.stderr


def test_busy_port_is_fatal_after_start_up(node, tmp_path):
    r = run_norvd("-datadir", str(tmp_path / "d"), "-rpc", f"127.0.0.1:{node.port}")
    assert r.returncode == 1
    lines = r.stderr.splitlines()
    assert lines[-2].endswith(f"rpc listening on http://127.0.0.1:{node.port}")
    assert "address already in use" in lines[-1]


def test_a_data_directory_in_use_is_refused_and_left_alone(node):
    node.mine()
    before = sorted(os.listdir(os.path.join(node.datadir, "blocks")))
    r = run_norvd("-datadir", node.datadir, "-rpc", f"127.0.0.1:{free_port()}", "-mine")
    assert r.returncode == 1
    assert r.stderr.splitlines()[-1].endswith(
        f"data directory {node.datadir} is in use by another norvd (it holds {node.datadir}/.lock)")
    assert sorted(os.listdir(os.path.join(node.datadir, "blocks"))) == before
    assert node.get_json("/status")["height"] == 1 and node.mine()["height"] == 2


def test_corrupt_state_file_is_fatal(tmp_path):
    datadir = tmp_path / "d"
    n = Node(datadir=str(datadir))
    n.stop()
    (datadir / "state.json").write_text("{")
    r = run_norvd("-datadir", str(datadir), "-rpc", f"127.0.0.1:{free_port()}")
    assert r.returncode == 1
    assert "head height" not in r.stderr
    assert f"{datadir}/state.json: invalid JSON" in r.stderr


def test_stale_temporary_files_are_removed_at_start(tmp_path):
    datadir = tmp_path / "d"
    Node(datadir=str(datadir)).stop()
    stale = [datadir / "state.json.tmp", datadir / "peers.json.tmp",
             datadir / "blocks" / "00000000000000000001.json.tmp"]
    for p in stale:
        p.write_text("torn")
    (datadir / "notes.tmp").write_text("not ours")
    n = Node(datadir=str(datadir))
    try:
        log = n.wait_log("rpc listening")
        for p in stale:
            assert not p.exists()
            assert f"removed stale temporary file {p}" in log
        assert (datadir / "notes.tmp").exists()
        assert n.get_json("/status")["height"] == 0
    finally:
        n.stop()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_stop_signal_saves_peers_and_exits_cleanly(make_node, sig):
    a = make_node()
    b = make_node("-peer", a.base, "-mine")
    b.wait_log("[p2p] relayed mined block height=1")  # the mining loop's last line for the block
    peers = os.path.join(b.datadir, "peers.json")
    # The named peer is checked beside serving and saved once admitted; the peers file is saved on
    # the way out from when the peer-saving loop runs (after the start-up checks), which its next
    # save shows.
    assert wait_for(lambda: os.path.exists(peers) and json.load(open(peers)) == {"peers": [a.base]},
                    timeout=20)
    os.remove(peers)
    assert wait_for(lambda: os.path.exists(peers), timeout=20)
    os.remove(peers)  # saved again on the way out
    b.proc.send_signal(sig)
    assert b.proc.wait(timeout=10) == 0
    name = "SIGTERM" if sig == signal.SIGTERM else "SIGINT"
    lines = b.stderr().splitlines()
    assert any(re.fullmatch(LOG_PREFIX + f"received {name}, shutting down", line) for line in lines)
    assert re.fullmatch(LOG_PREFIX + "stopped", lines[-1])
    assert json.load(open(peers)) == {"peers": [a.base]}
    assert not [f for f in os.listdir(os.path.join(b.datadir, "blocks")) if f.endswith(".tmp")]
    again = make_node(datadir=b.datadir)
    assert again.get_json("/status")["height"] >= 1


def test_mining_node_mines_its_first_block_at_once(make_node):
    n = make_node("-mine")
    log = n.wait_log("[p2p] relayed mined block height=1 peers=0")
    assert re.search(r"mined block height=1 hash=[0-9a-f]{64} mempool_before=0 mempool_after=0", log)
    assert n.get_json("/status")["height"] >= 1


def test_a_seed_that_starts_later_is_admitted_once_it_runs(make_node):
    # The seed's port is free when the node starts: its first check fails, a later one finds it.
    port = free_port()
    n = make_node("-seeds", f"127.0.0.1:{port}")
    seed = f"http://127.0.0.1:{port}"
    n.wait_log(f"[p2p] rejected peer {seed}: ")
    later = make_node(port=port)
    assert wait_for(lambda: n.get_json("/peers")["peers"] == [seed], timeout=15)
    later.mine()
    assert wait_for(lambda: n.head()["Height"] == 1, timeout=15)


def test_a_stop_under_load_loses_no_acknowledged_transfer(make_node, make_fake):
    # b catches up from a over a slow link while it mines and takes transfers, and is stopped in
    # the middle of all three.
    a = make_node()
    for _ in range(40):
        a.mine()
    link = make_fake(default=relay_to(a.base, delay=0.05))
    b = make_node("-peer", link.base, "-mine")
    a_block2 = a.get_json("/block?height=2")["Hash"]
    assert wait_for(lambda: b.get_json("/block?height=2")["Hash"] == a_block2, timeout=30,
                    ignore=(OSError,))
    sender = Key.from_file(os.path.join(a.datadir, "miner.key"))
    acknowledged = []
    for nonce in range(1, 21):
        tx = transfer(sender, "cd" * 20, nonce, nonce=nonce)
        s, _, body = b.post("/submitTx", tx)
        assert s == 200, body
        acknowledged.append(tx_hash(tx))
    assert b.get_json("/status")["height"] < 40  # still catching up
    b.proc.send_signal(signal.SIGTERM)
    assert b.proc.wait(timeout=10) == 0
    log = b.stderr()
    assert "received SIGTERM, shutting down" in log and log.endswith("stopped\n")

    again = make_node(datadir=b.datadir)
    pooled = {row["hash"] for row in again.get_json("/mempool")["txs"]}
    for h in acknowledged:
        assert h in pooled or again.get_json(f"/tx?id={h}")["status"] == "confirmed", h
    assert f"[mempool] restored {len(pooled)} pending transactions" in again.stderr()
