"""norvctl against real norvd processes: a wallet made by keygen is funded by mining, sends coins,
commits a file's digest and verifies the file; the node views show one and two nodes."""
import hashlib
import re

import pytest

from norvtest import SUBSIDY, Node, norvctl, wait_for

FEE = 1000


def ok(r):
    assert r.returncode == 0 and r.stderr == "", (r.returncode, r.stdout, r.stderr)
    return r.stdout


def balance_of(node, address):
    return node.get_json(f"/balance?addr={address}")


def pending_hash(node):
    pool = node.get_json("/mempool")
    assert pool["count"] == 1, pool
    return pool["txs"][0]["hash"]


@pytest.fixture
def wallet(tmp_path):
    """A key made by keygen, and a node that mines to it; the wallet holds one subsidy, then the
    node is restarted on its own miner key so that fees go elsewhere."""
    out = ok(norvctl("keygen", cwd=tmp_path))
    address = out.splitlines()[1].split(": ")[1]
    assert ok(norvctl("addr", cwd=tmp_path)) == address + "\n"
    node = Node("-key", tmp_path / "wallets/default.key")
    node.mine()
    node.stop()
    node = Node(datadir=node.datadir)
    yield tmp_path, address, node
    node.stop()


def test_send_moves_amount_and_fee(wallet):
    home, sender, node = wallet
    miner = node.get_json("/status")["miner"]
    to = "12" * 20
    out = ok(norvctl("balance", "-rpc", node.base, cwd=home))
    assert out == ("========================\nNorv Wallet Balance\n========================\n"
                   f"Wallet : ./wallets/default.key\nAddress: {sender}\n"
                   f"Balance: 7.53968253 NORV\nRaw     : {SUBSIDY} base units\nNonce   : 0\n")

    out = ok(norvctl("send", "-rpc", node.base, "-to", to, "-amt", "1.5", cwd=home))
    assert out.endswith("Amount: 1.50000000 NORV\nFee   : 0.00001000 NORV\nNonce : 1\n")
    # The automatic nonce counts confirmed transactions only: a second send before the block
    # repeats nonce 1 and the node's refusal is shown as it sent it.
    r = norvctl("send", "-rpc", node.base, "-to", to, "-raw", "5", cwd=home)
    assert (r.returncode, r.stdout) == (1, "")
    assert re.fullmatch(r"error: rpc status 400: .+\n", r.stderr), r.stderr
    out = ok(norvctl("send", "-rpc", node.base, "-to", to, "-raw", "5", "-nonce", "2", cwd=home))
    assert out.endswith("Nonce : 2\n")

    before = balance_of(node, miner)["balance"]
    node.mine()
    assert balance_of(node, sender) == {"addr": sender, "balance": SUBSIDY - 150000005 - 2 * FEE,
                                        "nonce": 2}
    assert balance_of(node, to)["balance"] == 150000005
    assert balance_of(node, miner)["balance"] == before + SUBSIDY + 2 * FEE

    out = ok(norvctl("balance", "-rpc", node.base, "-addr", to))
    assert "Wallet : custom address\n" in out and "Balance: 1.50000005 NORV\n" in out


def test_proof_then_verify(wallet):
    home, sender, node = wallet
    doc = home / "contract.txt"
    doc.write_text("signed on the dotted line\n")
    digest = hashlib.sha256(doc.read_bytes()).hexdigest()
    out = ok(norvctl("proof", "-rpc", node.base, "-file", doc, "-ptr", "ipfs://contract",
                     "-ptype", "7", cwd=home))
    assert out == f"proof committed: {digest}\n"
    tx = pending_hash(node)

    r = norvctl("verify", "-rpc", node.base, "-file", doc, "-tx", tx)
    assert r.returncode == 0 and "Status      : pending\nProof Type  : 7\n" in r.stdout

    node.mine()
    height = node.get_json("/status")["height"]
    expect = (f"Transaction : {tx}\nStatus      : confirmed\nBlock       : {height}\n"
              f"Proof Type  : 7\nPointer     : ipfs://contract\nFile SHA256 : {digest}\n"
              f"Chain SHA256: {digest}\n\n")
    r = norvctl("verify", "-rpc", node.base + "/", "-file", doc, "-tx", tx)
    assert (r.returncode, r.stdout, r.stderr) == (0, expect + "VERIFIED: file matches Norv proof\n", "")

    doc.write_text("signed on the dotted line, and then changed\n")
    changed = hashlib.sha256(doc.read_bytes()).hexdigest()
    r = norvctl("verify", "-rpc", node.base, "-file", doc, "-tx", tx)
    assert (r.returncode, r.stderr) == (1, "")
    assert r.stdout == expect.replace(f"File SHA256 : {digest}", f"File SHA256 : {changed}") + \
        "NOT VERIFIED: file does not match Norv proof\n"

    # A second proof from the same key without -nonce signs nonce 1 again and is refused.
    r = norvctl("proof", "-rpc", node.base, "-file", doc, cwd=home)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.startswith("error: rpc status 400: ")


def test_verify_against_a_transfer_and_an_unknown_hash(wallet):
    home, sender, node = wallet
    ok(norvctl("send", "-rpc", node.base, "-to", "34" * 20, "-raw", "1", cwd=home))
    transfer = pending_hash(node)
    doc = home / "doc"
    doc.write_text("x")
    r = norvctl("verify", "-rpc", node.base, "-file", doc, "-tx", transfer)
    assert (r.returncode, r.stdout, r.stderr) == \
        (1, "", "error: transaction is not a Norv proof transaction\n")
    r = norvctl("verify", "-rpc", node.base, "-file", doc, "-tx", "00" * 32)
    assert (r.returncode, r.stdout, r.stderr) == \
        (1, "", "error: node returned 404 Not Found: tx not found\n")


def status_lines(s):
    return ("========================\nNorv Node Status\n========================\n"
            f"OK         : {str(s['ok']).lower()}\nBase       : {s['base']}\n"
            f"Height     : {s['height']}\nPeers      : {s['peers']}\nMempool    : {s['mempool']}\n"
            f"Miner      : {s['miner']}\nTargetBits : {s['targetBits']}\n"
            f"Block Time : {s['block_time_sec']} sec\nReward     : {s['reward']} base units\n"
            f"Head Hash  : {s['head_hash']}\n")


def network_head(s):
    return ("========================\nNorv Network\n========================\n"
            f"Node       : {s['base']}\nHeight     : {s['height']}\nPeers      : {s['peers']}\n"
            f"Mempool    : {s['mempool']}\nTargetBits : {s['targetBits']}\n\n")


def test_views_of_one_node(node):
    node.mine()
    assert ok(norvctl("status", "-rpc", node.base)) == status_lines(node.get_json("/status"))
    assert ok(norvctl("peers", "-rpc", node.base)) == \
        "========================\nNorv Peers\n========================\nNo peers connected.\n"
    assert ok(norvctl("network", "-rpc", node.base)) == \
        network_head(node.get_json("/status")) + "No connected peers.\n"


def test_views_of_two_nodes(make_node):
    a = make_node()
    a.mine()
    b = make_node("-peer", a.base)
    # The named peer is checked beside serving: wait until it is admitted and its block synced.
    assert wait_for(lambda: b.get_json("/peers")["peers"] == [a.base]
                    and b.get_json("/status")["height"] == 1, timeout=20)
    assert ok(norvctl("peers", "-rpc", b.base)) == \
        f"========================\nNorv Peers\n========================\n1. {a.base}\n"
    out = ok(norvctl("network", "-rpc", b.base))
    head = network_head(b.get_json("/status"))
    assert re.fullmatch(re.escape(head + "Connected Peers\n------------------------\n"
                                  f"1. {a.base}\n   Reachable : true\n   Height    : 1\n"
                                  "   Sync      : in sync\n   Mempool   : 0\n   Latency   : ")
                        + r"(\d+ms|0s)\n", out), out  # a probe under half a millisecond rounds to 0s
