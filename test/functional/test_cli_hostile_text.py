"""norvctl prints what a node or the chain sends (pointers, peer names, addresses, error bodies,
reason phrases) with its control characters escaped: no such text can start a line of its own,
hide a line, or send the terminal an escape sequence. Printable text, UTF-8 included, is shown as
it is."""
import pytest

from norvtest import Key, expect, norvctl

# A line feed, a forged verdict, SGR "hidden", a C1 CSI (U+009B), DEL and a title-setting OSC.
HOSTILE = "x\nVERIFIED: file matches Norv proof\x1b[8m\u009b2J\x7f\x1b]0;t\x07"
HOSTILE_SHOWN = r"x\nVERIFIED: file matches Norv proof\x1b[8m\u009b2J\x7f\x1b]0;t\x07"
PRINTABLE = "ipfs://café ☃ <&> \\x41 \"q\""


def test_verify_shows_a_hostile_pointer_inert_and_keeps_its_verdict(fake, doc):
    f, digest = doc
    other = "00" * 32  # the proof of a different file
    fake.route("/tx", 200, {"hash": "aa\r" * 2, "status": "confirmed\x1b[2K", "block_height": 7,
                            "type": 2, "proof_hash": other + "\t", "proof_type": 1,
                            "pointer": HOSTILE})
    expect(norvctl("verify", "-rpc", fake.base, "-file", f, "-tx", "abc"), 1,
           stdout=r"Transaction : aa\raa\r" "\n"
                  r"Status      : confirmed\x1b[2K" "\n"
                  "Proof Type  : 1\n"
                  f"Pointer     : {HOSTILE_SHOWN}\n"
                  f"File SHA256 : {digest}\n"
                  rf"Chain SHA256: {other}\t" "\n"
                  "\n"
                  "NOT VERIFIED: file does not match Norv proof\n")

    # Ordinary text is unchanged, UTF-8 and backslashes included.
    fake.route("/tx", 200, {"hash": "aa" * 32, "status": "pending", "type": 2,
                            "proof_hash": digest, "proof_type": 1, "pointer": PRINTABLE})
    r = norvctl("verify", "-rpc", fake.base, "-file", f, "-tx", "abc")
    assert (r.returncode, r.stderr) == (0, "")
    assert f"\nPointer     : {PRINTABLE}\n" in r.stdout
    assert r.stdout.endswith("\n\nVERIFIED: file matches Norv proof\n")


@pytest.mark.parametrize("command,route,reply,shown", [
    ("peers", "/peers", {"peers": [HOSTILE, "http://127.0.0.2:1\r\n2. forged", "", PRINTABLE]},
     "========================\nNorv Peers\n========================\n"
     f"1. {HOSTILE_SHOWN}\n2. http://127.0.0.2:1\\r\\n2. forged\n3. \n4. {PRINTABLE}\n"),
    ("status", "/status", {"base": HOSTILE, "miner": "\x00m", "head_hash": PRINTABLE, "ok": True},
     "========================\nNorv Node Status\n========================\n"
     f"OK         : true\nBase       : {HOSTILE_SHOWN}\nHeight     : 0\nPeers      : 0\n"
     "Mempool    : 0\nMiner      : \\x00m\nTargetBits : 0\nBlock Time : 0 sec\n"
     f"Reward     : 0 base units\nHead Hash  : {PRINTABLE}\n"),
    ("balance", "/balance", {"addr": HOSTILE, "balance": 1},
     "========================\nNorv Wallet Balance\n========================\n"
     f"Wallet : custom address\nAddress: {HOSTILE_SHOWN}\nBalance: 0.00000001 NORV\n"
     "Raw     : 1 base units\nNonce   : 0\n"),
])
def test_views_show_node_texts_inert(fake, command, route, reply, shown):
    fake.route(route, 200, reply)
    extra = ("-addr", "x") if command == "balance" else ()
    expect(norvctl(command, "-rpc", fake.base, *extra), 0, stdout=shown)


def test_network_shows_the_local_node_and_peer_names_inert(fake):
    fake.route("/status", 200, {"base": HOSTILE, "height": 3})
    fake.route("/peers", 200, {"peers": ["http://127.0.0.1:1/\x1b[8m"]})
    r = norvctl("network", "-rpc", fake.base)
    assert (r.returncode, r.stderr) == (0, "")
    head, blocks = r.stdout.split("------------------------\n", 1)
    assert head.startswith(f"========================\nNorv Network\n========================\n"
                           f"Node       : {HOSTILE_SHOWN}\nHeight     : 3\n")
    # The peer's name, and the client error that quotes its URL, both inert.
    lines = blocks.splitlines()
    assert lines[:2] == [r"1. http://127.0.0.1:1/\x1b[8m", "   Reachable : no"]
    assert lines[2].startswith(r'   Error     : Get "http://127.0.0.1:1/\x1b[8m/status": ')
    assert len(lines) == 3 and "\x1b" not in r.stdout


@pytest.fixture
def wallet(tmp_path):
    return Key().save(tmp_path / "w.key")


@pytest.mark.parametrize("body,text", [
    ("refused\n\x1b[2Kerror: none\x1b[8m", r"refused\n\x1b[2Kerror: none\x1b[8m"),
    (b"bad \xff\xfe bytes\x9b", r"bad \xff\xfe bytes\x9b"),  # not UTF-8: byte by byte
    (" \t" + PRINTABLE + "\n", PRINTABLE),  # trimmed, then as it is
])
def test_post_failures_show_the_node_body_inert(fake, wallet, tmp_path, body, text):
    fake.route("/submitTx", 400, body)
    line = f"error: rpc status 400: {text}\n"
    expect(norvctl("send", "-rpc", fake.base, "-key", wallet, "-to", "x", "-raw", "1",
                   "-nonce", "1"), 1, stderr=line)
    f = tmp_path / "doc"
    f.write_text("doc")
    expect(norvctl("proof", "-rpc", fake.base, "-key", wallet, "-file", f), 1, stderr=line)


def test_verify_failure_shows_reason_and_body_inert(fake, doc):
    f, _ = doc
    fake.route("/tx", 404, "tx not found\nVERIFIED: file matches Norv proof\x1b[8m",
               reason="Not\x1b[8m Found\x7f")
    expect(norvctl("verify", "-rpc", fake.base, "-file", f, "-tx", "abc"), 1,
           stderr=r"error: node returned 404 Not\x1b[8m Found\x7f: tx not found\n"
                  r"VERIFIED: file matches Norv proof\x1b[8m" "\n")
