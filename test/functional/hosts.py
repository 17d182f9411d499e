"""Nodes as hosts of their own, on one machine: one network namespace per host, each joined to one
bridge that lives in a hub namespace of its own. Host i has the address 10.77.0.i/24 beside its
loopback, and no route anywhere else: what it reaches is the other hosts, and only through the
bridge, so a node sees the others at their own addresses and its loopback-only endpoints see
them as remote. Everything the hosts hold (namespaces, links, the processes started in them) is
taken down by close(), at interpreter exit, or by the next run when a test process was killed.

Needs root and iproute2 (`ip`). Hosts.unavailable() says why not when they cannot be made.

Tests reach a node through its host's loopback (`inside`: sockets made in the host's namespace),
as its operator would; `connect(from_host, ...)` opens a connection from one host to another.
"""
import atexit
import contextlib
import ctypes
import http.client
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading

from norvtest import Node

CLONE_NEWNET = 0x40000000
NETNS_DIR = "/run/netns"
SUBNET = "10.77.0"
PORT = 8080

_libc = ctypes.CDLL(None, use_errno=True)


def _setns(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        if _libc.setns(fd, CLONE_NEWNET) != 0:
            err = ctypes.get_errno()
            raise OSError(err, f"setns {path}: {os.strerror(err)}")
    finally:
        os.close(fd)


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], capture_output=True, text=True, check=check, timeout=30)


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def _sweep_stale():
    """Takes down the namespaces of earlier runs whose process is gone (a killed test leaves them)."""
    if not os.path.isdir(NETNS_DIR):
        return
    for name in os.listdir(NETNS_DIR):
        m = re.fullmatch(r"norv(\d+)x\d+-.*", name)
        if m and not _alive(int(m.group(1))):
            _ip("netns", "del", name, check=False)


class Hosts:
    """`count` hosts, numbered 1 to count, made at construction."""

    _made = 0  # Hosts objects made by this process: each gets its own names

    @staticmethod
    def unavailable():
        """Why hosts cannot be made on this machine, or None when they can."""
        if shutil.which("ip") is None:
            return "iproute2 (the ip command) is not installed"
        if os.geteuid() != 0:
            return "network namespaces need root"
        name = f"norv{os.getpid()}x0-probe"
        r = _ip("netns", "add", name, check=False)
        if r.returncode != 0:
            return "cannot make a network namespace: " + (r.stderr.strip() or f"ip exited {r.returncode}")
        try:
            r = _ip("-n", name, "link", "add", "name", "probebr", "type", "bridge", check=False)
            if r.returncode != 0:
                return "cannot make a bridge: " + r.stderr.strip()
            r = _ip("-n", name, "link", "add", "pa", "type", "veth", "peer", "name", "pb", check=False)
            if r.returncode != 0:
                return "cannot make a veth pair: " + r.stderr.strip()
        finally:
            _ip("netns", "del", name, check=False)
        return None

    def __init__(self, count, bridge=True):
        """Without bridge, the hosts get only their loopback: the caller links them (the network
        simulation's relay does, through a TUN device in each)."""
        _sweep_stale()
        Hosts._made += 1
        self.prefix = f"norv{os.getpid()}x{Hosts._made}-"
        self.count = count
        self.nodes = []
        self.made = []
        atexit.register(self.close)
        try:
            hub = self._netns("hub") if bridge else None
            if bridge:
                _ip("-n", hub, "link", "add", "name", "hubbr", "type", "bridge")
                _ip("-n", hub, "link", "set", "hubbr", "up")
            for i in range(1, count + 1):
                ns = self._netns(f"h{i}")
                _ip("-n", ns, "link", "set", "lo", "up")
                if not bridge:
                    continue
                _ip("-n", hub, "link", "add", f"v{i}", "type", "veth", "peer", "name", "eth0", "netns", ns)
                _ip("-n", hub, "link", "set", f"v{i}", "master", "hubbr")
                _ip("-n", hub, "link", "set", f"v{i}", "up")
                _ip("-n", ns, "addr", "add", f"{self.address(i)}/24", "dev", "eth0")
                _ip("-n", ns, "link", "set", "eth0", "up")
        except BaseException:
            self.close()
            raise

    def _netns(self, suffix):
        name = self.prefix + suffix
        _ip("netns", "add", name)
        self.made.append(name)
        return name

    def ns(self, i):
        return f"{self.prefix}h{i}"

    def address(self, i):
        return f"{SUBNET}.{i}"

    def base(self, i, port=PORT):
        return f"http://{self.address(i)}:{port}"

    @contextlib.contextmanager
    def inside(self, i):
        """Runs the block with this thread in host i's namespace: sockets made in it (listening or
        connecting) belong to host i for good."""
        home = f"/proc/self/task/{threading.get_native_id()}/ns/net"
        fd = os.open(home, os.O_RDONLY)
        try:
            _setns(os.path.join(NETNS_DIR, self.ns(i)))
            try:
                yield
            finally:
                if _libc.setns(fd, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns back")
        finally:
            os.close(fd)

    def enter_in_child(self, i):
        """A preexec_fn that moves a child process into host i before it runs."""
        path = os.path.join(NETNS_DIR, self.ns(i))
        return lambda: _setns(path)

    def connect(self, from_host, to_address, port=PORT, timeout=30):
        """An HTTP connection made from host `from_host` to `to_address` (the loopback of that host
        for 127.0.0.1)."""
        return _HostConnection(self, from_host, to_address, port, timeout)

    def request(self, from_host, to_address, method, path, body=None, headers=None, port=PORT, timeout=30):
        """One request from host `from_host`: (status, headers with lower-case names, body)."""
        conn = self.connect(from_host, to_address, port, timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            conn.close()

    def node(self, i, *args, advertise=True, wait=True, **kwargs):
        """A norvd on host i listening on every address of the host at PORT, -advertise'd at the
        host's own address unless advertise is false; stopped by close()."""
        extra = ("-advertise", self.base(i)) if advertise else ()
        n = HostNode(self, i, *extra, *args, **kwargs)
        self.nodes.append(n)
        if wait:
            n.wait_ready()
        return n

    def close(self):
        """Stops the nodes, then takes the namespaces down (and every link in them with it)."""
        for n in self.nodes:
            n.stop()
        self.nodes = []
        for name in reversed(self.made):
            _ip("netns", "del", name, check=False)
        self.made = []


class _HostConnection(http.client.HTTPConnection):
    def __init__(self, hosts, from_host, address, port, timeout):
        super().__init__(address, port, timeout=timeout)
        self._hosts = hosts
        self._from = from_host

    def connect(self):
        with self._hosts.inside(self._from):
            sock = socket.socket()
        sock.settimeout(self.timeout)
        try:
            sock.connect((self.host, self.port))
        except BaseException:
            sock.close()
            raise
        self.sock = sock


class HostNode(Node):
    """A norvd in its own host: `base` is its address on the bridge (what other hosts dial), and
    the test's requests go to it through the host's loopback, as local ones."""

    def __init__(self, hosts, i, *args, **kwargs):
        self.hosts = hosts
        self.index = i
        super().__init__(*args, host="0.0.0.0", port=PORT, wait=False,
                         preexec_fn=hosts.enter_in_child(i),
                         log_path=os.path.join(tempfile.mkdtemp(prefix=f"norv-host{i}-"), "stderr.log"),
                         **kwargs)
        self.base = hosts.base(i)

    def request(self, method, path, body=None, headers=None, timeout=60):
        return self.hosts.request(self.index, "127.0.0.1", method, path, body, headers, timeout=timeout)
