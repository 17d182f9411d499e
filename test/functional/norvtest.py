"""The harness of the process-level tests and the load scripts under bench/: real norvd processes
on loopback addresses, HTTP to them, scripted fake nodes, and signed transactions and solved
blocks built independently of the node. The scripts under bench/ import it through sys.path."""
import base64
import collections
import hashlib
import http.client
import http.server
import json
import os
import selectors
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

NORVD = os.environ.get("NORVD", os.path.join(os.path.dirname(__file__), "../../build/debug/src/norvd"))
NORVCTL = os.environ.get("NORVCTL", os.path.join(os.path.dirname(__file__), "../../build/debug/src/norvctl"))
GENESIS_HASH = "62899b4b6e72c5f848dbb16e71e3eee55312031108e9ef87134d9cdfe63c12b5"
GENESIS_TIME = 1786665600
SUBSIDY = 753968253
# A /network answer that a node admits as a peer of its own network.
NETWORK_OK = (200, json.dumps({"genesis_hash": GENESIS_HASH, "height": 0, "network_id": "norv-testnet-1"}))


def wait_for(cond, timeout=15, step=0.05, ignore=()):
    """True once cond() holds, polled every `step` s; False after timeout seconds. Exceptions of the
    classes in `ignore` count as a false poll."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            if cond():
                return True
        except ignore:
            pass
        time.sleep(step)
    return False


def free_port(host="127.0.0.1"):
    """A port that nothing listens on at the moment, on a loopback address."""
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class HTTPStatusError(OSError):
    """An answer with another status than the one asked for; an OSError, as urllib's are."""


def request(host, port, method, path, body=None, headers=None, timeout=60):
    """One request on a connection of its own: (status, headers with lower-case names, body)."""
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        conn.close()


class Node:
    """A norvd process with its own data directory, on a free port of a loopback address. It can be
    stopped and started again on the same directory, port and log file."""

    def __init__(self, *args, datadir=None, host="127.0.0.1", port=None, wait=True, preexec_fn=None,
                 env=None, log_path=None, norvd=None):
        self.host = host
        self.port = port or free_port(host)
        self.rpc = f"{host}:{self.port}"
        self.base = f"http://{self.rpc}"
        self.datadir = datadir or tempfile.mkdtemp(prefix="norv-node-")
        self.log_path = log_path or os.path.join(tempfile.mkdtemp(prefix="norv-log-"), "stderr.log")
        self.args = [norvd or NORVD, "-datadir", self.datadir, "-rpc", self.rpc, *args]
        self.preexec_fn = preexec_fn
        self.env = None if env is None else {**os.environ, **env}
        self.proc = None
        self.starts = 0
        self.start(wait)

    def start(self, wait=True, timeout=30):
        """Starts the process, appending to its log; with wait, returns once /health answers."""
        self.starts += 1
        self.log = open(self.log_path, "a")
        self.started = time.perf_counter()
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=self.log,
                                     preexec_fn=self.preexec_fn, env=self.env)
        if wait:
            self.wait_ready(timeout)

    def wait_ready(self, timeout=30):
        """Seconds from the start until /health answered 200; RuntimeError when the process ends
        first, TimeoutError after timeout seconds."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"norvd exited {self.proc.returncode}: {self.stderr()}")
            try:
                if self.get("/health", timeout=5)[0] == 200:
                    return time.perf_counter() - self.started
            except OSError:
                pass
            time.sleep(0.02)
        raise TimeoutError("norvd did not answer: " + self.stderr())

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stderr(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_log(self, text, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.stderr():
                return self.stderr()
            time.sleep(0.05)
        raise TimeoutError(f"{text!r} not logged: {self.stderr()}")

    def stop(self, sig=signal.SIGKILL, timeout=15):
        """Ends the process with `sig` (SIGKILL when it still runs `timeout` s later) and closes the
        log."""
        if self.alive():
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    # HTTP helpers.
    def request(self, method, path, body=None, headers=None, timeout=60):
        """(status, headers with lower-case names, body bytes)."""
        return request(self.host, self.port, method, path, body, headers, timeout)

    def get(self, path, timeout=60):
        """(status, body bytes)."""
        s, h, b = self.request("GET", path, timeout=timeout)
        return s, b

    def get_json(self, path, timeout=60):
        """The decoded body of a 200 answer; HTTPStatusError for any other status."""
        s, b = self.get(path, timeout)
        if s != 200:
            raise HTTPStatusError(f"GET {path}: status {s}: {b[:200]!r}")
        return json.loads(b)

    def post(self, path, obj, timeout=60):
        """Posts obj (bytes or text as they are, anything else as JSON): (status, headers, body)."""
        data = obj if isinstance(obj, (bytes, str)) else json.dumps(obj)
        return self.request("POST", path, body=data, headers={"Content-Type": "application/json"},
                            timeout=timeout)

    def mine(self):
        s, h, b = self.request("POST", "/mine")
        assert s == 200, (s, b)
        return json.loads(b)

    def head(self):
        """The head block in JSON form."""
        return self.get_json("/head")

    def head_hash(self, timeout=60):
        return self.get_json("/status", timeout)["head_hash"]

    def add_peer(self, other):
        """Names another node (or fake) as a peer through /addPeer, which must take it."""
        s, h, body = self.post("/addPeer", {"peer": other.base})
        assert (s, body) == (200, b"ok"), (s, body)


def run_norvd(*args, timeout=30):
    return subprocess.run([NORVD, *args], capture_output=True, text=True, timeout=timeout)


def norvctl(*args, cwd=None, timeout=60):
    """Runs norvctl to its end: the CompletedProcess with text stdout and stderr."""
    return subprocess.run([NORVCTL, *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          timeout=timeout)


def expect(r, status, stdout="", stderr=""):
    """A finished run ended with this exit status and printed exactly this."""
    assert (r.returncode, r.stdout, r.stderr) == (status, stdout, stderr)


# ---- A fake node, for what a real one will not do ----

# One request a FakeNode was sent; target is the path with its query, headers a dict.
# A request a FakeNode took, with the time.monotonic() at which it arrived.
Asked = collections.namedtuple("Asked", "host method target body headers at")


class FakeNode:
    """A scripted node: an HTTP server on one or more loopback addresses (all on one port) that
    answers each path (the query plays no part) as the test sets it, and records every request.

    A route is (status, body[, headers[, delay[, reason]]]), where a dict or list body is sent as
    JSON and text as UTF-8, the answer waits `delay` s and `reason` replaces the reason phrase; or
    it is a function(handler, host, body) that returns one, or None once it wrote its own answer
    (or to send none). A path without a route gets `default`, itself a route, or else 404 "404 page
    not found". Each answer closes its connection, so that nothing outlives close()."""

    def __init__(self, routes=None, hosts=("127.0.0.1",), default=None):
        self.routes = dict(routes or {})
        self.default = default or (404, "404 page not found\n")
        self.requests = []
        self.lock = threading.Lock()
        self.closing = threading.Event()
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                host = self.server.server_address[0]
                with fake.lock:
                    fake.requests.append(Asked(host, self.command, self.path, body, dict(self.headers),
                                               time.monotonic()))
                route = fake.routes.get(urllib.parse.urlsplit(self.path).path, fake.default)
                if callable(route):
                    route = route(self, host, body)
                    if route is None:
                        return
                status, data, headers, delay, reason = tuple(route) + (None, 0, None)[len(route) - 2:]
                if isinstance(data, (dict, list)):
                    data = json.dumps(data)
                if isinstance(data, str):
                    data = data.encode()
                if delay:
                    time.sleep(delay)
                self.send_response(status, reason)
                for name, value in (headers or {}).items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_PUT = do_DELETE = answer

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            request_queue_size = 128

            def server_bind(self):
                # The plain socket bind: HTTPServer's own looks up a host name for every address.
                socketserver.TCPServer.server_bind(self)
                self.server_name, self.server_port = self.server_address[:2]

            def handle_error(self, request, client_address):
                # A client that hangs up mid-answer is no news.
                if not isinstance(sys.exc_info()[1], OSError):
                    super().handle_error(request, client_address)

        self.servers = [Server((hosts[0], 0), Handler)]
        self.port = self.servers[0].server_address[1]
        self.servers += [Server((h, self.port), Handler) for h in hosts[1:]]
        self.bases = [f"http://{h}:{self.port}" for h in hosts]
        self.base = self.bases[0]
        self.rpc = f"{hosts[0]}:{self.port}"
        self.selector = selectors.DefaultSelector()
        for s in self.servers:
            self.selector.register(s, selectors.EVENT_READ)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.closing.is_set():
            for key, _ in self.selector.select(0.05):
                key.fileobj._handle_request_noblock()

    def route(self, path, status=200, body=b"", delay=0, reason=None, headers=None):
        """Answers path with status, body and any further headers, after delay s."""
        self.routes[path] = (status, body, headers, delay, reason)

    def hang(self, handler, host, body):
        """A route that never answers: the connection stays open and silent until close()."""
        self.closing.wait(60)

    def asked(self, path_prefix, method=None):
        """The requests whose target starts with path_prefix (and of that method)."""
        with self.lock:
            return [r for r in self.requests
                    if r.target.startswith(path_prefix) and (method is None or r.method == method)]

    def close(self):
        self.closing.set()
        self.thread.join()
        for s in self.servers:
            s.server_close()
        self.selector.close()


def relay_to(base, delay=0.0):
    """A FakeNode route that answers with what the node at `base` answers to the same GET, after
    delay s, one request at a time (a slow link: requests made at once wait their turn); 502 when
    that node cannot be reached."""
    turn = threading.Lock()

    def forward(handler, host, body):
        if delay:
            with turn:
                time.sleep(delay)
        try:
            with urllib.request.urlopen(base + handler.path, timeout=30) as r:
                return r.status, r.read(), {"Content-Type": "application/json"}
        except urllib.error.HTTPError as e:
            return e.code, e.read()
        except OSError:
            return 502, "unreachable\n"
    return forward


class SilentListener:
    """A loopback port that takes connections and never answers them."""

    def __init__(self, host="127.0.0.1"):
        self.sock = socket.socket()
        self.sock.bind((host, 0))
        self.sock.listen(64)
        self.base = f"http://{host}:{self.sock.getsockname()[1]}"

    def close(self):
        self.sock.close()


def closed_port_url():
    """A loopback base URL on which nothing listens."""
    return f"http://127.0.0.1:{free_port()}"


# ---- Records, independently of the node ----

def b64(b):
    return base64.b64encode(b).decode() if b else None


class Key:
    def __init__(self, seed=None):
        self.sk = Ed25519PrivateKey.from_private_bytes(seed) if seed else Ed25519PrivateKey.generate()
        self.pub = self.sk.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        self.seed = self.sk.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                          serialization.NoEncryption())
        self.addr = hashlib.sha256(self.pub).digest()[:20].hex()

    def save(self, path):
        """Writes the key file (the private key as hex) to path and returns path."""
        path.write_text((self.seed + self.pub).hex())
        return path

    @staticmethod
    def from_file(path):
        raw = bytes.fromhex(open(path).read())
        return Key(raw[:32])


def lp(s):
    b = s.encode()
    return struct.pack(">I", len(b)) + b


def signing_bytes(tx):
    out = struct.pack(">B", tx["Type"]) + base64.b64decode(tx["PubKey"])
    out += struct.pack(">QQq", tx["Nonce"], tx["Fee"], tx["TimeUTC"])
    if tx["Type"] == 1:
        out += lp(tx["To"]) + struct.pack(">Q", tx["Amount"])
    else:
        out += base64.b64decode(tx["ProofHash"]) + struct.pack(">I", tx["ProofType"]) + lp(tx["Pointer"])
    return out


def tx_hash(tx):
    return hashlib.sha256(signing_bytes(tx)).hexdigest()


def transfer(key, to, amount, fee=1000, nonce=1, time_utc=None):
    tx = {"Type": 1, "PubKey": b64(key.pub), "Nonce": nonce, "Fee": fee,
          "TimeUTC": int(time.time()) if time_utc is None else time_utc, "To": to, "Amount": amount,
          "ProofHash": None, "ProofType": 0, "Pointer": "", "Sig": None}
    tx["Sig"] = b64(key.sk.sign(signing_bytes(tx)))
    return tx


def proof(key, digest, fee=1000, nonce=1, pointer="", proof_type=1):
    tx = {"Type": 2, "PubKey": b64(key.pub), "Nonce": nonce, "Fee": fee, "TimeUTC": int(time.time()),
          "To": "", "Amount": 0, "ProofHash": b64(digest), "ProofType": proof_type, "Pointer": pointer,
          "Sig": None}
    tx["Sig"] = b64(key.sk.sign(signing_bytes(tx)))
    return tx


def merkle_root(txs):
    level = [hashlib.sha256(signing_bytes(t)).digest() for t in txs]
    if not level:
        return hashlib.sha256(b"").digest()
    while len(level) > 1:
        level = [hashlib.sha256(level[i] + (level[i + 1] if i + 1 < len(level) else level[i])).digest()
                 for i in range(0, len(level), 2)]
    return level[0]


def header(height, miner, prev, t, bits, nonce, root):
    m = miner.encode()
    return struct.pack(">QH", height, len(m)) + m + prev + struct.pack(">qIQ", t, bits, nonce) + root


def leading_zero_bits(h):
    n = int.from_bytes(h, "big")
    return 256 - n.bit_length()


def build_block(parent, miner, txs=(), t=None, bits=18):
    """A solved block on top of parent (a block in JSON form)."""
    prev = base64.b64decode(parent["Hash"])
    height = parent["Height"] + 1
    t = max(int(time.time()), parent["TimeUTC"]) if t is None else t
    root = merkle_root(txs)
    prefix = header(height, miner, prev, t, bits, 0, root)
    nonce_at = 54 + len(miner.encode())
    nonce = 0
    while True:
        h = hashlib.sha256(prefix[:nonce_at] + struct.pack(">Q", nonce) + prefix[nonce_at + 8:]).digest()
        if leading_zero_bits(h) >= bits:
            break
        nonce += 1
    return {"Height": height, "Miner": miner, "PrevHash": b64(prev), "TimeUTC": t, "TargetBits": bits,
            "Nonce": nonce, "MerkleRoot": b64(root), "Txs": list(txs), "Hash": b64(h)}
