"""/sync and the progress log while a node catches up from a peer that answers slowly: a relay in
front of a real node delays each block it hands out."""
from norvtest import FakeNode, Node, relay_to, wait_for

BLOCKS = 30
BLOCK_DELAY = 0.5


def test_sync_reports_a_catch_up_and_logs_its_progress():
    ahead = Node()
    behind = None
    relay = None
    try:
        for _ in range(BLOCKS):
            ahead.mine()
        relay = FakeNode({"/network": relay_to(ahead.base), "/head": relay_to(ahead.base),
                          "/addr": relay_to(ahead.base), "/mempool/raw": relay_to(ahead.base),
                          "/block": relay_to(ahead.base, BLOCK_DELAY)})
        behind = Node("-peer", relay.base)
        alone = ahead.get_json("/sync")
        del alone["blocks_per_second"]  # its own mining's rate
        assert alone == {"best_peer_height": 0, "eta_seconds": 0, "height": BLOCKS, "progress": 1,
                         "syncing": False}

        seen = []

        def moving():
            s = behind.get_json("/sync")
            seen.append(s)
            return s["syncing"] and s["blocks_per_second"] > 0 and s["height"] > 0
        assert wait_for(moving, timeout=20), seen[-3:]
        s = seen[-1]
        assert s["best_peer_height"] == BLOCKS
        assert 0 < s["progress"] < 1
        assert abs(s["progress"] - s["height"] / BLOCKS) < 0.01
        assert s["eta_seconds"] > 0

        line = behind.wait_log("[sync] catching up: height ", timeout=20)
        assert f" of {BLOCKS} (" in line and " blocks/s, about " in line

        assert wait_for(lambda: behind.get_json("/sync")["height"] == BLOCKS, timeout=60)
        done = behind.get_json("/sync")
        assert done["syncing"] is False and done["progress"] == 1 and done["eta_seconds"] == 0
        assert done["best_peer_height"] == BLOCKS
    finally:
        for n in (behind, ahead):
            if n:
                n.stop()
        if relay:
            relay.close()
