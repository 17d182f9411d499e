"""The explorer page in a real browser: starts a node with a few blocks, a transfer, a proof, an
address with a long history and a pending transfer, and a second pair of nodes where one catches
up from the other through a slow relay, then runs explorer.test.mjs (playwright-core driving
Debian's headless Chromium) against them. The script ends by killing the first node to see the
page's connection error.

Needs what scripts/install-deps installs: chromium, node and npm, and `npm ci` run here."""
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "functional"))

from norvtest import (NORVCTL, SUBSIDY, FakeNode, Key, Node, build_block, proof, transfer,  # noqa: E402
                      tx_hash, wait_for)

CHROMIUM = "/usr/bin/chromium"
ARTIFACTS = os.environ.get("NORV_BROWSER_ARTIFACTS",
                           os.path.join(HERE, "..", "..", "build", "debug", "browser-artifacts"))
# A proof pointer that would run script if the page ever inserted node text as markup.
MARKUP_POINTER = '<img src=x onerror="window.__norvInjected=1;document.title=\'pwned\'">'
# Rows of the long address history: two full pages and a part one.
CROWD_ROWS = 230
# The catching-up node fetches this many blocks through the relay, each held this many seconds.
SYNC_BLOCKS = 30
SYNC_BLOCK_DELAY = 0.6


def submit_block(node, block):
    s, _, b = node.post("/submitBlock", block)
    assert s == 200, b
    return block


def seed_crowd(node):
    """Blocks 4 and 5, built here: the first pays a payer, the second holds CROWD_ROWS transfers
    from the payer to one address, so that address has a long history at little cost."""
    payer, crowd = Key(), Key()
    funded = submit_block(node, build_block(node.get_json("/head"), payer.addr))
    txs = [transfer(payer, crowd.addr, i + 1, fee=1000, nonce=i + 1) for i in range(CROWD_ROWS)]
    batch = submit_block(node, build_block(funded, payer.addr, txs))
    return {"addr": crowd.addr, "payer": payer.addr, "rows": CROWD_ROWS,
            "block": batch["Height"], "hashes": [tx_hash(t) for t in txs]}


def seed_chain(node):
    """Three empty blocks, a payer's block and a block of many transfers (seed_crowd), then a
    block with a transfer and a proof, then one pending transfer."""
    miner = Key.from_file(os.path.join(node.datadir, "miner.key"))
    friend = Key()
    for _ in range(3):
        node.mine()
    crowd = seed_crowd(node)
    paid = transfer(miner, friend.addr, 250000000, fee=1000, nonce=1)
    digest = hashlib.sha256(b"a file worth proving").digest()
    proved = proof(miner, digest, fee=2500, nonce=2, pointer=MARKUP_POINTER)
    for tx in (paid, proved):
        s, _, b = node.post("/submitTx", tx)
        assert s == 200, b
    confirmed = node.mine()
    pending = transfer(miner, friend.addr, 1, fee=1000, nonce=3)
    s, _, b = node.post("/submitTx", pending)
    assert s == 200, b
    return {
        "base": node.base,
        "pid": node.proc.pid,
        "subsidy": SUBSIDY,
        "miner": miner.addr,
        "friend": friend.addr,
        "transfer": {"hash": tx_hash(paid), "height": confirmed["height"], "amount": 250000000,
                     "fee": 1000},
        "proof": {"hash": tx_hash(proved), "digest": digest.hex(), "pointer": MARKUP_POINTER},
        "pending": {"hash": tx_hash(pending)},
        "crowd": crowd,
        "head": confirmed["height"],
    }


class SlowRelay:
    """A peer in front of a real node: forwards what a syncing node asks, but holds every /block
    answer until POST /release and delays each one after that, one at a time (requests made at
    once wait their turn), so that a node catching up through it takes a while. A block held for
    20 s is answered 503 (the node asks again)."""

    def __init__(self, target):
        self.target = target
        self.released = threading.Event()
        self.turn = threading.Lock()
        routes = {path: self.forward for path in ("/network", "/head", "/addr", "/mempool/raw",
                                                  "/block")}
        routes["/release"] = self.release
        self.peer = FakeNode(routes)
        self.base = self.peer.base

    def forward(self, handler, host, body):
        if urllib.parse.urlsplit(handler.path).path == "/block":
            if not self.released.wait(timeout=20):
                return 503, "held by the relay\n"
            with self.turn:
                time.sleep(SYNC_BLOCK_DELAY)
        try:
            with urllib.request.urlopen(self.target.base + handler.path, timeout=10) as r:
                return r.status, r.read(), {"Content-Type": "application/json"}
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def release(self, handler, host, body):
        self.released.set()
        return 200, "released\n"

    def close(self):
        self.released.set()
        self.peer.close()


def start_catch_up(started):
    """A node SYNC_BLOCKS ahead and a new node that follows it through a SlowRelay, not yet
    released. Appends what it starts to `started`; returns the facts the browser suite needs."""
    ahead = Node()
    started.append(ahead)
    for _ in range(SYNC_BLOCKS):
        ahead.mine()
    relay = SlowRelay(ahead)
    started.append(relay)
    behind = Node("-peer", relay.base)
    started.append(behind)
    return {"base": behind.base, "relay": relay.base, "best": SYNC_BLOCKS}


def start_stamp(started, home):
    """A node of its own whose block 2 holds a stamp of three files made by norvctl, with the
    receipts norvctl wrote beside them."""
    key = Key()
    keyfile = key.save(pathlib.Path(home) / "stamper.key")
    node = Node("-key", keyfile)
    started.append(node)
    node.mine()
    files = {"a.txt": b"alpha", "b.txt": b"bravo", "c.txt": b"charlie"}
    os.makedirs(os.path.join(home, "set"))
    for name, data in files.items():
        with open(os.path.join(home, "set", name), "wb") as f:
            f.write(data)
    proc = subprocess.Popen([NORVCTL, "stamp", "-key", keyfile, "-rpc", node.base, "set"], cwd=home,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert wait_for(lambda: node.get_json("/mempool")["count"] == 1, timeout=30)
    node.mine()
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
    return {"base": node.base, "dir": os.path.join(home, "set"), "names": sorted(files),
            "block": node.get_json("/block?height=2")}


def test_explorer_in_chromium(tmp_path):
    node_bin = shutil.which("node")
    assert node_bin, "node is missing: run scripts/install-deps"
    assert os.access(CHROMIUM, os.X_OK), f"{CHROMIUM} is missing: run scripts/install-deps"
    assert os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")), \
        "playwright-core is missing: run scripts/install-deps (npm ci in test/browser)"
    os.makedirs(ARTIFACTS, exist_ok=True)

    node = Node()
    started = []
    try:
        facts = seed_chain(node)
        facts["sync"] = start_catch_up(started)
        facts["stamp"] = start_stamp(started, str(tmp_path))
        env = dict(os.environ, NORV_FACTS=json.dumps(facts), NORV_ARTIFACTS=ARTIFACTS,
                   NORV_CHROMIUM=CHROMIUM)
        run = subprocess.run([node_bin, "--test-reporter=tap", "explorer.test.mjs"], cwd=HERE,
                             env=env, capture_output=True, text=True, timeout=240)
        print(run.stdout)
        print(run.stderr, file=sys.stderr)
        assert run.returncode == 0, "browser suite failed; output above, screenshots in " + ARTIFACTS
    finally:
        node.stop()
        for part in reversed(started):
            if isinstance(part, Node):
                part.stop()
            else:
                part.close()
