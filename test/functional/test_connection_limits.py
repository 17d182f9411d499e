"""What many connections can and cannot do to a node: its descriptor limit and connection cap."""
import http.client
import resource

from norvtest import Node, wait_for


def soft_descriptor_limit(soft, hard):
    def preexec():
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    return preexec


def open_limits(pid):
    with open(f"/proc/{pid}/limits") as f:
        line = next(l for l in f if l.startswith("Max open files"))
    return [int(v) for v in line.split()[3:5]]


def held_or_refused(port):
    """A new connection that asked for /health and was answered (kept alive, so the node still
    counts it), or None when the node closed it unanswered."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("GET", "/health")
        r = conn.getresponse()
        assert (r.status, r.read()) == (200, b'{"ok":true}')
        return conn
    except (ConnectionError, http.client.RemoteDisconnected):
        conn.close()
        return None


def test_idle_connections_cannot_use_up_the_descriptors():
    n = Node(preexec_fn=soft_descriptor_limit(64, 256))
    held = []
    try:
        assert open_limits(n.proc.pid) == [256, 256]  # the soft limit is raised to the hard one
        # More idle connections than the node has descriptors, one after the other, each asking
        # once: of its 256 descriptors the node keeps 64 for its files and holds 192
        # connections; every one beyond is closed at once, unanswered.
        outcomes = [held_or_refused(n.port) for _ in range(300)]
        held = [c for c in outcomes if c is not None]
        assert len(held) == 192
        # One freed slot is enough to reach the node, which can still write a block. The node
        # notices the close on its own time: until then a new connection is still refused.
        held.pop().close()
        reached = []

        def mined():
            conn = held_or_refused(n.port)
            if conn is not None:
                held.append(conn)
                conn.request("POST", "/mine")
                r = conn.getresponse()
                reached.append((r.status, r.read()))
            return bool(reached)
        assert wait_for(mined, timeout=10)
        assert reached[0][0] == 200, reached
    finally:
        for c in held:
            c.close()
        n.stop()
