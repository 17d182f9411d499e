"""scripts/run-node: the mining node of `make run`, its explorer printed at the address it
listens on."""
import os
import subprocess
import tempfile

from norvtest import NORVD, free_port, request, wait_for

SCRIPT = os.path.join(os.path.dirname(__file__), "../../scripts/run-node")


def test_the_printed_addresses_follow_rpc():
    port = free_port()
    datadir = tempfile.mkdtemp(prefix="norv-run-node-")
    log = open(os.path.join(datadir, "stderr"), "w+")
    proc = subprocess.Popen([SCRIPT, "-rpc", f"127.0.0.1:{port}", "-datadir", datadir],
                            env=dict(os.environ, NORVD=os.path.abspath(NORVD)),
                            stdout=subprocess.DEVNULL, stderr=log)
    try:
        def answering():
            try:
                return request("127.0.0.1", port, "GET", "/health", timeout=2)[0] == 200
            except OSError:
                return False
        assert wait_for(answering, timeout=20)
        log.seek(0)
        printed = log.read()
        assert f"run-node: explorer: http://127.0.0.1:{port}/explorer/\n" in printed, printed
        assert f"curl -s http://127.0.0.1:{port}/status" in printed
        assert "8080" not in printed.split("run-node: starting")[1].split("\n", 1)[1]
    finally:
        proc.kill()
        proc.wait()
        log.close()
