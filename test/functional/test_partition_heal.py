"""Five nodes split into two groups that mine apart, then joined again: all end on one head."""
from fakepeer import wait_for


def head(n):
    return n.get_json("/status")["head_hash"]


def join(a, b):
    for x, y in ((a, b), (b, a)):
        s, h, body = x.post("/addPeer", {"peer": y.base})
        assert (s, body) == (200, b"ok")


def test_partition_and_heal(make_node):
    nodes = [make_node() for _ in range(5)]
    left, right = nodes[:3], nodes[3:]
    join(left[0], left[1])
    join(left[1], left[2])
    join(right[0], right[1])

    for _ in range(3):
        left[0].mine()
    for _ in range(5):
        right[1].mine()
    for group in (left, right):
        assert wait_for(lambda: len({head(n) for n in group}) == 1)
    assert head(left[0]) != head(right[0])
    heavier = head(right[0])

    join(left[2], right[0])
    assert wait_for(lambda: {head(n) for n in nodes} == {heavier}, timeout=20)
    assert {n.get_json("/status")["height"] for n in nodes} == {5}
