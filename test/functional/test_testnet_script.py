"""scripts/testnet: three nodes on loopback that find each other and agree on one head."""
import json
import os
import subprocess
import tempfile
import urllib.request

from norvtest import NORVD, wait_for

SCRIPT = os.path.join(os.path.dirname(__file__), "../../scripts/testnet")


def status(url):
    with urllib.request.urlopen(url + "/status", timeout=5) as r:
        return json.load(r)


def test_three_nodes_agree_on_one_head():
    env = dict(os.environ, TESTNET_DIR=tempfile.mkdtemp(prefix="norv-testnet-"), TESTNET_PORT="0",
               NORVD=os.path.abspath(NORVD))
    run = lambda *args: subprocess.run([SCRIPT, *args], env=env, capture_output=True, text=True, timeout=60)
    started = run("3")
    try:
        assert started.returncode == 0, started.stderr
        urls = [line.split()[1] for line in started.stdout.splitlines() if line.startswith("  node")]
        assert len(urls) == 3 and all(u.startswith("http://127.0.0.1:") for u in urls)
        assert "scripts/testnet stop" in started.stdout

        def agreed():
            views = [status(u) for u in urls]
            return (len({v["head_hash"] for v in views}) == 1 and views[0]["height"] >= 1
                    and all(v["peers"] == 2 for v in views))
        assert wait_for(agreed, timeout=20)
        assert "height=" in run("status").stdout
    finally:
        stopped = run("stop")
    assert stopped.stdout.strip() == "testnet: stopped"
    for u in urls:
        assert wait_for(lambda: not reachable(u), timeout=5)


def reachable(url):
    try:
        status(url)
        return True
    except OSError:
        return False


def test_one_node_restarts_on_its_directory_and_port():
    env = dict(os.environ, TESTNET_DIR=tempfile.mkdtemp(prefix="norv-testnet-"), TESTNET_PORT="0",
               NORVD=os.path.abspath(NORVD))
    run = lambda *args: subprocess.run([SCRIPT, *args], env=env, capture_output=True, text=True, timeout=60)
    started = run("2")
    urls = [line.split()[1] for line in started.stdout.splitlines() if line.startswith("  node")]
    try:
        assert started.returncode == 0, started.stderr
        assert wait_for(lambda: status(urls[1])["height"] >= 1, timeout=20)
        r = run("stop", "2")
        assert (r.returncode, r.stdout) == (0, "testnet: node2 stopped\n"), r.stderr
        assert wait_for(lambda: not reachable(urls[1]), timeout=5)
        assert reachable(urls[0])
        r = run("start", "2")
        assert (r.returncode, r.stdout) == (0, f"testnet: node2 started at {urls[1]}\n"), r.stderr
        # Its chain was kept, and it joins the first node again.
        assert status(urls[1])["height"] >= 1
        assert wait_for(lambda: status(urls[1])["peers"] >= 1, timeout=20)
        r = run("restart", "2")
        assert r.returncode == 0 and r.stdout.endswith(f"testnet: node2 started at {urls[1]}\n"), r.stderr
        assert run("start", "2").returncode == 1  # already running
        assert run("restart", "5").returncode == 2
    finally:
        stopped = run("stop")
    assert stopped.stdout.strip() == "testnet: stopped"
    for u in urls:
        assert wait_for(lambda: not reachable(u), timeout=5)
