"""norvctl network against a node that lists many peers that never answer: the probes run side by
side (16 at once, 5 s each at most) and the command ends at its 10 s limit, naming the peers it
could not probe, in list order."""
import re

from norvtest import FakeNode, SilentListener, norvctl

STATUS = {"base": "http://127.0.0.1:9", "height": 12, "peers": 42, "mempool": 0, "targetBits": 18,
          "ok": True}


def test_network_ends_at_its_limit_and_names_the_peers_not_probed(fake):
    answering = FakeNode()
    silent = SilentListener()
    try:
        answering.route("/status", 200, dict(STATUS, height=11))
        # One peer that answers, then 41 that hang: 16 of them get their own whole 5 s, the
        # next ones run into the limit while waiting, the rest are never begun.
        hanging = [f"{silent.base}/p{i}" for i in range(41)]
        fake.route("/status", 200, STATUS)
        fake.route("/peers", 200, {"peers": [answering.base] + hanging})
        r = norvctl("network", "-rpc", fake.base, timeout=60)
    finally:
        answering.close()
        silent.close()
    assert (r.returncode, r.stderr) == (0, "")
    blocks = r.stdout.split("Connected Peers\n------------------------\n", 1)[1]
    want = (rf"1\. {answering.base}\n   Reachable : true\n   Height    : 11\n"
            r"   Sync      : peer behind by 1\n   Mempool   : 0\n   Latency   : \d+ms\n")
    for n, peer in enumerate(hanging, start=2):
        want += rf"{n}\. {re.escape(peer)}\n"
        if n <= 17:
            want += (rf'   Reachable : no\n   Error     : Get "{re.escape(peer)}/status": '
                     r"[^\n]*timed out[^\n]*\n")
        else:
            want += r"   Probe     : not probed \(10s limit reached\)\n"
    # 16 probes given up after their 5 s each within the 10 s limit: they ran side by side (one
    # after the other, the first two alone would fill the limit).
    assert re.fullmatch(want, blocks), blocks
