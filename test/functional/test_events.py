"""GET /events, the node's server-sent event stream (new blocks, reorganisations, admitted
transactions) and its bounds; GET /chart, the columns of the explorer's charts."""
import base64
import json
import socket

from norvtest import Key, build_block, transfer, tx_hash, wait_for

MAX_STREAMS = 64
MAX_PER_ADDRESS = 8


class Events:
    """One /events stream read from a plain socket: its header, then events as (name, data)."""

    def __init__(self, node, timeout=20, source="127.0.0.1"):
        self.sock = socket.create_connection((node.host, node.port), timeout=timeout,
                                             source_address=(source, 0))
        self.sock.sendall(f"GET /events HTTP/1.1\r\nHost: {node.rpc}\r\n\r\n".encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode().split("\r\n")
        self.status = int(lines[0].split()[1])
        self.headers = {k.lower(): v for k, v in (l.split(": ", 1) for l in lines[1:])}

    def fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("stream closed")
        self.buf += chunk

    def block(self):
        """The next block of lines (an event, a comment or the retry hint) as a dict."""
        while b"\n\n" not in self.buf:
            self.fill()
        text, self.buf = self.buf.split(b"\n\n", 1)
        fields = {}
        for line in text.decode().split("\n"):
            key, _, value = line.partition(": ") if not line.startswith(":") else (":", "", line[1:])
            fields[key] = value
        return fields

    def next(self, name=None):
        """The next event (of that name): (name, decoded data)."""
        while True:
            f = self.block()
            if "event" in f and (name is None or f["event"] == name):
                return f["event"], json.loads(f["data"])

    def close(self):
        self.sock.close()


def test_stream_tells_blocks_transactions_and_reorganisations(node):
    ev = Events(node)
    try:
        assert ev.status == 200
        assert ev.headers["content-type"] == "text/event-stream; charset=utf-8"
        assert ev.headers["cache-control"] == "no-cache"
        assert ev.block() == {"retry": "3000"}
        assert ev.next() == ("hello", {"height": 0, "hash": node.head_hash()})

        mined = node.mine()
        name, block = ev.next()
        assert name == "block" and block["height"] == 1 and block["hash"] == mined["hash"]
        genesis_hash = base64.b64decode(node.get_json("/block?height=0")["Hash"]).hex()
        assert block["prev"] == genesis_hash
        assert block["txs"] == 0 and block["mempool"] == 0

        miner = Key.from_file(f"{node.datadir}/miner.key")
        tx = transfer(miner, "cd" * 20, 5, nonce=1)
        s, _, body = node.post("/submitTx", tx)
        assert s == 200, body
        name, row = ev.next()
        assert name == "tx" and row["hash"] == tx_hash(tx) and row["amount"] == 5
        assert row["from"] == miner.addr and row["to"] == "cd" * 20

        # A heavier branch from the genesis: blocks 1' and 2' replace block 1.
        genesis = node.get_json("/block?height=0")
        other = Key()
        b1 = build_block(genesis, other.addr)
        b2 = build_block(b1, other.addr)
        for b in (b1, b2):
            s, _, body = node.post("/submitBlock", b)
            assert s in (200, 202), body  # the first is kept aside: no heavier than block 1
        name, reorg = ev.next()
        assert name == "reorg", reorg
        assert reorg["depth"] == 1 and reorg["fork_height"] == 0
        assert reorg["old_head"] == mined["hash"] and reorg["new_head"] == node.head_hash()
        heights = [ev.next("block")[1]["height"] for _ in range(2)]
        assert heights == [1, 2]
    finally:
        ev.close()


def test_streams_are_bounded_in_all_and_per_address_and_counted(node):
    # Eight client addresses holding eight streams each.
    def source(i):
        return f"127.0.1.{i + 1}"
    streams = [Events(node, source=source(i // MAX_PER_ADDRESS)) for i in range(MAX_STREAMS)]
    try:
        assert all(s.status == 200 for s in streams)
        s, h, body = node.request("GET", "/events")
        assert (s, body) == (503, b"too many event streams\n")
        metrics = node.get("/metrics")[1].decode()
        assert f"norv_event_streams {MAX_STREAMS}\n" in metrics
        assert 'norv_event_streams_ended_total{reason="refused"} 1\n' in metrics
        # A stream whose client went away frees its place...
        streams.pop().close()
        node.mine()  # the next event finds the closed one gone
        assert wait_for(lambda: node.request("GET", "/metrics")[2].decode().count(
            f"norv_event_streams {MAX_STREAMS - 1}\n") == 1)
        # ... for any address but one that holds its eight already.
        refused = Events(node, source=source(0))
        assert refused.status == 503
        refused.close()
        extra = Events(node, source=source(7))
        streams.append(extra)
        assert extra.status == 200
        assert node.request("POST", "/events")[0] == 405
    finally:
        for st in streams:
            st.close()


def test_head_requests_hold_no_stream(node):
    for _ in range(MAX_STREAMS + 1):
        s, h, body = node.request("HEAD", "/events")
        assert (s, h["content-type"], body) == (200, "text/event-stream; charset=utf-8", b"")
    ev = Events(node)
    try:
        assert ev.status == 200
        assert ev.block() == {"retry": "3000"}
        assert f"norv_event_streams 1\n" in node.get("/metrics")[1].decode()
    finally:
        ev.close()


def test_chart_columns_of_the_newest_blocks(node):
    for _ in range(3):
        node.mine()
    chart = node.get_json("/chart?blocks=2")
    blocks = [node.get_json(f"/block?height={h}") for h in (2, 3)]
    assert chart == {"height": [2, 3], "time": [b["TimeUTC"] for b in blocks],
                     "target_bits": [b["TargetBits"] for b in blocks], "txs": [0, 0]}
    assert node.get_json("/chart")["height"] == [0, 1, 2, 3]
    for bad in ("0", "1001", "x", "-1"):
        s, _, body = node.request("GET", f"/chart?blocks={bad}")
        assert (s, body) == (400, b"blocks must be from 1 to 1000\n"), bad
