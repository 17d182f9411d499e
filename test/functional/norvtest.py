"""Helpers for the process-level tests: start real norvd processes on free loopback ports, talk
to them over HTTP, and build signed transactions and solved blocks independently of the node."""
import base64
import hashlib
import http.client
import json
import os
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

NORVD = os.environ.get("NORVD", os.path.join(os.path.dirname(__file__), "../../build/debug/src/norvd"))
NORVCTL = os.environ.get("NORVCTL", os.path.join(os.path.dirname(__file__), "../../build/debug/src/norvctl"))
GENESIS_HASH = "62899b4b6e72c5f848dbb16e71e3eee55312031108e9ef87134d9cdfe63c12b5"
GENESIS_TIME = 1786665600
SUBSIDY = 753968253


def wait_for(cond, timeout=15):
    """True once cond() holds, polled every 50 ms; False after timeout seconds."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if cond():
            return True
        time.sleep(0.05)
    return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Node:
    """A norvd process with its own data directory and port."""

    def __init__(self, *args, datadir=None, port=None, wait=True, preexec_fn=None, env=None):
        self.port = port or free_port()
        self.datadir = datadir or tempfile.mkdtemp(prefix="norv-node-")
        self.base = f"http://127.0.0.1:{self.port}"
        self.log_path = os.path.join(tempfile.mkdtemp(prefix="norv-log-"), "stderr.log")
        self.args = [NORVD, "-datadir", self.datadir, "-rpc", f"127.0.0.1:{self.port}", *args]
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=self.log,
                                     preexec_fn=preexec_fn,
                                     env=None if env is None else {**os.environ, **env})
        if wait:
            self.wait_ready()

    def wait_ready(self, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"norvd exited {self.proc.returncode}: {self.stderr()}")
            try:
                if self.get("/health")[0] == 200:
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise TimeoutError("norvd did not answer: " + self.stderr())

    def stderr(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def wait_log(self, text, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.stderr():
                return self.stderr()
            time.sleep(0.05)
        raise TimeoutError(f"{text!r} not logged: {self.stderr()}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.log.close()

    # HTTP helpers: (status, headers, body bytes).
    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            conn.close()

    def get(self, path):
        s, h, b = self.request("GET", path)
        return s, b

    def get_json(self, path):
        s, h, b = self.request("GET", path)
        assert s == 200, (s, b)
        return json.loads(b)

    def post(self, path, obj):
        data = obj if isinstance(obj, (bytes, str)) else json.dumps(obj)
        return self.request("POST", path, body=data, headers={"Content-Type": "application/json"})

    def mine(self):
        s, h, b = self.request("POST", "/mine")
        assert s == 200, (s, b)
        return json.loads(b)


def run_norvd(*args, timeout=30):
    return subprocess.run([NORVD, *args], capture_output=True, text=True, timeout=timeout)


def norvctl(*args, cwd=None, timeout=60):
    """Runs norvctl to its end: the CompletedProcess with text stdout and stderr."""
    return subprocess.run([NORVCTL, *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          timeout=timeout)


# ---- A fake node, for what a real one will not do ----

class FakeNode:
    """An HTTP server on 127.0.0.1 that answers each path (query ignored) with a set reply and
    records every request as (method, target, body). Unknown paths answer 404 "not found"."""

    def __init__(self):
        self.routes = {}
        self.requests = []
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                fake.requests.append((self.command, self.path, body))
                status, reply, delay, reason, headers = fake.routes.get(
                    self.path.split("?")[0], (404, b"not found\n", 0, None, {}))
                if delay:
                    time.sleep(delay)
                self.send_response(status, reason)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            do_GET = do_POST = answer

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True)
        self.thread.start()

    def route(self, path, status=200, body=b"", delay=0, reason=None, headers=None):
        """Answers path with status, body (a dict or list is sent as JSON) and any further
        headers, after delay s."""
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.routes[path] = (status, body, delay, reason, headers or {})

    def close(self):
        self.server.shutdown()
        self.server.server_close()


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
