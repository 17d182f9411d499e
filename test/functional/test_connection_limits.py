"""What many connections can and cannot do to a node: its descriptor limit and connection cap."""
import resource
import socket
import time

from norvtest import Node


def soft_descriptor_limit(soft, hard):
    def preexec():
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    return preexec


def open_limits(pid):
    with open(f"/proc/{pid}/limits") as f:
        line = next(l for l in f if l.startswith("Max open files"))
    return [int(v) for v in line.split()[3:5]]


def test_idle_connections_cannot_use_up_the_descriptors():
    n = Node(preexec_fn=soft_descriptor_limit(64, 256))
    held = []
    try:
        assert open_limits(n.proc.pid) == [256, 256]  # the soft limit is raised to the hard one
        # More idle connections than the node has descriptors: those beyond its cap are closed
        # at once, so the node keeps descriptors for its files.
        for _ in range(300):
            s = socket.create_connection(("127.0.0.1", n.port), timeout=10)
            held.append(s)
        time.sleep(0.5)
        alive = []
        for s in held:
            s.setblocking(False)
            try:
                if s.recv(1) != b"":
                    alive.append(s)
            except BlockingIOError:
                alive.append(s)
            except ConnectionResetError:
                pass
        assert 150 <= len(alive) <= 240, len(alive)
        # One freed slot is enough to reach the node, which can still write a block.
        alive[-1].close()
        deadline = time.time() + 10
        while True:
            try:
                status, _, body = n.request("POST", "/mine")
                break
            except OSError:
                assert time.time() < deadline
                time.sleep(0.1)
        assert status == 200, body
    finally:
        for s in held:
            s.close()
        n.stop()
