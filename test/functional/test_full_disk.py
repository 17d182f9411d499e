"""A disk that refuses to store blocks: the block is refused with the write error, nothing else
changes, the same block is taken once there is room, and the node starts again on one contiguous
chain. A preloaded library (shim/fail_writes.cc) makes the writes fail."""
import os

import pytest

from norvtest import Key, Node, build_block

LIB = os.environ.get("NORV_FAIL_WRITES_LIB",
                     os.path.join(os.path.dirname(__file__), "../../build/debug/test/libfail_writes.so"))


@pytest.fixture
def disk(tmp_path, make_node):
    """A node whose block writes fail while flag holds its blocks folder."""
    flag = tmp_path / "full"
    env = {"LD_PRELOAD": LIB, "NORV_FAIL_WRITES_FLAG": str(flag),
           "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
    node = make_node(env=env)
    return node, flag


def chain_hashes(node):
    return [b["hash"] for b in node.get_json("/blocks?limit=100")["blocks"]]


def test_block_that_cannot_be_stored_changes_nothing(disk):
    node, flag = disk
    node.mine()
    node.mine()
    head = node.get_json("/head")
    status = node.get_json("/status")
    flag.write_text(os.path.join(node.datadir, "blocks") + "/")

    refusal = f"open {node.datadir}/blocks/{3:020d}.json.tmp: no space left on device\n".encode()
    s, _, body = node.request("POST", "/mine")
    assert (s, body) == (500, refusal)
    peer_block = build_block(head, Key().addr)
    s, _, body = node.post("/submitBlock", peer_block)
    assert (s, body) == (400, refusal)
    assert node.get_json("/head") == head
    assert node.get_json("/status") == status
    assert not os.path.exists(os.path.join(node.datadir, "blocks", f"{3:020d}.json"))

    # Room again: the refused block is taken (it was not remembered as seen), then mining goes on.
    flag.unlink()
    s, _, body = node.post("/submitBlock", peer_block)
    assert (s, body) == (200, b'{"ok":true}\n')
    node.mine()
    assert node.get_json("/status")["height"] == 4
    hashes = chain_hashes(node)

    node.stop()
    again = Node(datadir=node.datadir)
    try:
        assert again.get_json("/status")["height"] == 4
        assert chain_hashes(again) == hashes
    finally:
        again.stop()
