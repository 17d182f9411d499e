"""Five nodes split into two groups that mine apart, then joined again: all end on one head."""
from norvtest import wait_for


def join(a, b):
    a.add_peer(b)
    b.add_peer(a)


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
        assert wait_for(lambda: len({n.head_hash() for n in group}) == 1)
    assert left[0].head_hash() != right[0].head_hash()
    heavier = right[0].head_hash()

    join(left[2], right[0])
    assert wait_for(lambda: {n.head_hash() for n in nodes} == {heavier}, timeout=20)
    assert {n.get_json("/status")["height"] for n in nodes} == {5}
