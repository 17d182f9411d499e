#!/usr/bin/env bash
# Catch-up speed: a node with an empty data directory takes a peer's chain of N blocks carrying T
# transfers each (built offline) through its synchronisation task, against the same node taking
# the same blocks posted straight to its /submitBlock by a local client over one kept-alive
# connection; and a node started on a copy of the peer's data directory, from the process's start
# until /head answers (the stored chain read, decoded and checked). Prints blocks/s and tx/s of
# each (median of R runs), catch-up / direct, and each over the all-core verify probe.
#
# Usage: bench/catch_up.sh [blocks] [txs_per_block] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
blocks=${1:-1000}
per_block=${2:-50}
runs=${3:-3}
norvd=${NORVD:-build/release/src/norvd}
make_datadir=${MAKE_DATADIR:-build/release/bench/make_datadir}
submit_load=${SUBMIT_LOAD:-build/release/bench/submit_load}
for f in "$norvd" "$make_datadir" "$submit_load"; do
  [[ -x "$f" ]] || { echo "catch_up: $f missing (make bench builds it)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "catch_up: building a chain of $blocks blocks x $per_block transfers..." >&2
"$make_datadir" "$work/peer" "$blocks" 60 "$per_block" >&2

python3 - "$norvd" "$work" "$blocks" "$runs" "$submit_load" <<'PY'
import http.client, json, os, shutil, socket, statistics, subprocess, sys, time

norvd, work, blocks, runs, submit_load = (sys.argv[1], sys.argv[2], int(sys.argv[3]),
                                          int(sys.argv[4]), sys.argv[5])

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def start(name):
    port = free_port()
    datadir = os.path.join(work, name)
    shutil.rmtree(datadir, ignore_errors=True)
    if name == "peer-copy":
        shutil.copytree(os.path.join(work, "peer"), datadir)
    log = open(os.path.join(work, name + ".log"), "w")
    p = subprocess.Popen([norvd, "-datadir", datadir, "-rpc", f"127.0.0.1:{port}"], stderr=log)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    for _ in range(600):
        try:
            conn.request("GET", "/health")
            conn.getresponse().read()
            break
        except OSError:
            conn.close()
            time.sleep(0.05)
    return p, port, conn

def call(conn, method, path, body=None):
    conn.request(method, path, body=body, headers={"Content-Type": "application/json"} if body else {})
    r = conn.getresponse()
    return r.status, r.read()

def height(conn):
    return json.loads(call(conn, "GET", "/status")[1])["height"]

peer, peer_port, peer_conn = start("peer-copy")
assert height(peer_conn) == blocks, "peer did not load the chain"
bodies = [call(peer_conn, "GET", f"/block?height={h}")[1] for h in range(1, blocks + 1)]
txs = sum(len(json.loads(b)["Txs"] or []) for b in bodies)

def direct():
    node, port, conn = start("direct")
    t0 = time.perf_counter()
    for b in bodies:
        status, text = call(conn, "POST", "/submitBlock", b)
        assert status == 200, text
    elapsed = time.perf_counter() - t0
    node.kill(); node.wait()
    return elapsed

def catch_up():
    node, port, conn = start("fresh")
    t0 = time.perf_counter()
    status, text = call(conn, "POST", "/addPeer", json.dumps({"peer": f"127.0.0.1:{peer_port}"}))
    assert (status, text) == (200, b"ok"), text
    while height(conn) < blocks:
        time.sleep(0.01)
    elapsed = time.perf_counter() - t0
    node.kill(); node.wait()
    return elapsed

def start_up():
    datadir = os.path.join(work, "restart")
    shutil.rmtree(datadir, ignore_errors=True)
    shutil.copytree(os.path.join(work, "peer"), datadir)
    port = free_port()
    log = open(os.path.join(work, "restart.log"), "w")
    t0 = time.perf_counter()
    p = subprocess.Popen([norvd, "-datadir", datadir, "-rpc", f"127.0.0.1:{port}"], stderr=log)
    while True:
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            conn.request("GET", "/head")
            if conn.getresponse().status == 200:
                break
        except OSError:
            pass
        conn.close()
        time.sleep(0.005)
    elapsed = time.perf_counter() - t0
    p.kill(); p.wait()
    return elapsed

def verify_probe():
    """Signature checks per second with libsodium on every core over the chain's own transactions:
    the ceiling of taking its blocks."""
    out = subprocess.run([submit_load, "verify", os.path.join(work, "peer")], check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[out.index("verify_per_s") + 1])

results = {"direct": [], "catch-up": [], "start-up": []}
probes = []
for _ in range(runs):
    probes.append(verify_probe())
    results["direct"].append(direct())
    results["catch-up"].append(catch_up())
    results["start-up"].append(start_up())
peer.kill(); peer.wait()

print(f"catch_up: {blocks} blocks, {txs} transfers, median of {runs} runs")
print(f"{'mode':<10} {'seconds':>8} {'blocks/s':>10} {'tx/s':>10}")
rate = {}
for mode, times in results.items():
    t = statistics.median(times)
    rate[mode] = blocks / t
    print(f"{mode:<10} {t:>8.2f} {blocks / t:>10.1f} {txs / t:>10.0f}")
print(f"ratio catch-up / direct: {rate['catch-up'] / rate['direct']:.2f}")
verify = statistics.median(probes)
print(f"verify probe (libsodium, all cores): {verify:.0f}/s; tx/s over it: "
      f"direct {rate['direct'] * txs / blocks / verify:.2f}, "
      f"catch-up {rate['catch-up'] * txs / blocks / verify:.2f}, "
      f"start-up {rate['start-up'] * txs / blocks / verify:.2f}")
PY
