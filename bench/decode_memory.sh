#!/usr/bin/env bash
# Peak resident memory of a node that receives four 8 MiB /submitBlock bodies of the form
# {"Txs":[{},{},...]} at once (about 2.8 million elements each), and its resident memory after 80
# such bodies. Uses the release node unless NORVD names another.
set -euo pipefail
cd "$(dirname "$0")/.."
NORVD=${NORVD:-build/release/src/norvd}
exec python3 - "$NORVD" <<'PY'
import http.client, os, socket, subprocess, sys, tempfile, threading, time

norvd = sys.argv[1]
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
datadir = tempfile.mkdtemp(prefix="norv-decode-mem-")
proc = subprocess.Popen([norvd, "-datadir", datadir, "-rpc", f"127.0.0.1:{port}"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def status_kib(field):
    with open(f"/proc/{proc.pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])


def post(body):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    c.request("POST", "/submitBlock", body=body, headers={"Content-Type": "application/json"})
    r = c.getresponse()
    r.read()
    c.close()
    return r.status


try:
    for _ in range(100):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=1)
            c.request("GET", "/health")
            c.getresponse().read()
            break
        except OSError:
            time.sleep(0.1)
    count = (8 * 1024 * 1024 - 16) // 3
    body = ('{"Txs":[' + ",".join(["{}"] * count) + "]}").encode()
    idle = status_kib("VmRSS")
    threads = [threading.Thread(target=post, args=(body,)) for _ in range(4)]
    start = time.time()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    four = time.time() - start
    peak = status_kib("VmHWM")
    for i in range(76):
        post(body)
    after = status_kib("VmRSS")
    print(f"body: {len(body)} bytes, {count} elements; answer status {post(body)}")
    print(f"idle resident: {idle / 1024:.0f} MiB")
    print(f"peak resident, four bodies at once: {peak / 1024:.0f} MiB ({four:.1f} s)")
    print(f"resident after 80 bodies: {after / 1024:.0f} MiB")
finally:
    proc.kill()
    proc.wait()
PY
