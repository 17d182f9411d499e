"""Nodes on hosts of their own (network namespaces on one bridge, see hosts.py): a network that
forms from one seed and outlives it, and what a node refuses to do for another host."""
import json
import time

import pytest

from hosts import Hosts
from norvtest import NETWORK_OK, FakeNode, SilentListener, wait_for

_why_not = Hosts.unavailable()
if _why_not is not None:
    # Reported to ctest as skipped (SKIP_RETURN_CODE), never as passed.
    pytest.exit(f"host tests skipped: {_why_not}", returncode=77)


@pytest.fixture
def make_hosts():
    made = []

    def create(count):
        made.append(Hosts(count))
        return made[-1]

    yield create
    for h in made:
        h.close()


def peers(n):
    return n.get_json("/peers")["peers"]


def test_six_hosts_with_one_seed_learn_each_other_and_outlive_the_seed(make_hosts):
    hosts = make_hosts(6)
    started = time.monotonic()
    nodes = [hosts.node(1)] + [hosts.node(i, "-seeds", hosts.base(1)) for i in range(2, 7)]
    everyone = {hosts.base(i) for i in range(1, 7)}

    # Every book holds the five others, with no operator naming anyone but the seed.
    def full():
        return all(set(peers(n)) == everyone - {n.base} for n in nodes)

    assert wait_for(full, timeout=30, step=0.2), {n.base: peers(n) for n in nodes}
    print(f"books full after {time.monotonic() - started:.1f} s")

    # Without the seed, a block mined at any host reaches every other.
    nodes[0].stop()
    rest = nodes[1:]
    for miner in (rest[0], rest[-1]):
        mined = miner.mine()["hash"]
        t = time.monotonic()
        assert wait_for(lambda: all(n.head_hash() == mined for n in rest), timeout=10, step=0.02), \
            [n.head_hash() for n in rest]
        print(f"block from {miner.base} everywhere after {time.monotonic() - t:.2f} s")


def test_a_host_may_announce_itself_but_no_third_party(make_hosts):
    hosts = make_hosts(3)
    node = hosts.node(1)
    # Host 2 is a stranger speaking for itself; host 3 a party it would like the node to dial.
    with hosts.inside(2):
        stranger = FakeNode({"/network": NETWORK_OK, "/addr": (200, {"peers": []})},
                            hosts=(hosts.address(2),))
    with hosts.inside(3):
        third = FakeNode({"/network": NETWORK_OK}, default=(200, "{}"), hosts=(hosts.address(3),))
    try:
        announce = lambda peer: hosts.request(2, hosts.address(1), "POST", "/addPeer",
                                              json.dumps({"peer": peer}),
                                              {"Content-Type": "application/json"})
        for peer in (third.base, f"{hosts.address(3)}:{third.port}", "127.0.0.1:8080"):
            s, _, body = announce(peer)
            assert (s, body) == (403, b"local access only\n"), peer

        s, _, body = announce(stranger.base)
        assert (s, body) == (202, b"checking")  # checked off the request's thread
        assert wait_for(lambda: peers(node) == [stranger.base])
        assert stranger.asked("/network", "GET")
        # A few discovery ticks later, the third party has still heard nothing from the node.
        asked = len(stranger.asked("/addr"))
        assert wait_for(lambda: len(stranger.asked("/addr")) >= asked + 2, timeout=10)
        assert third.requests == []
    finally:
        stranger.close()
        third.close()


def test_loopback_only_endpoints_refuse_other_hosts(make_hosts):
    hosts = make_hosts(2)
    node = hosts.node(1)
    other = hosts.node(2)
    cases = [
        ("POST", "/mine", None),
        ("GET", "/mine", None),
        ("POST", "/addPeer", json.dumps({"peer": hosts.base(2)}).replace(hosts.address(2), "10.77.0.9")),
        ("GET", "/addPeer", json.dumps({"peer": hosts.base(2)})),
    ]
    for method, path, body in cases:
        s, _, answer = hosts.request(2, hosts.address(1), method, path, body,
                                     {"Content-Type": "application/json"})
        assert (s, answer) == (403, b"local access only\n"), (method, path, body)
    assert node.get_json("/status")["height"] == 0
    # The same from the node's own host is taken.
    assert node.mine()["height"] == 1
    assert other.get_json("/status")["height"] == 0


def test_announcements_are_checked_beside_the_operators_requests(make_hosts):
    # Host 2 announces eight ports of its own that take connections and never answer.
    hosts = make_hosts(2)
    node = hosts.node(1)
    with hosts.inside(2):
        silent = [SilentListener(host=hosts.address(2)) for _ in range(8)]
    try:
        answers = [hosts.request(2, hosts.address(1), "POST", "/addPeer",
                                 json.dumps({"peer": s.base}), {"Content-Type": "application/json"})
                   for s in silent]
        # Two checks of one host at a time; the others are turned away, not queued.
        assert [(s, body) for s, _, body in answers] == (
            [(202, b"checking")] * 2 + [(503, b"too many announcements being checked\n")] * 6)
        # The operator's own requests go on beside the checks still waiting on their answers.
        assert node.mine()["height"] == 1
        assert node.get_json("/peers")["peers"] == []
    finally:
        for s in silent:
            s.close()
