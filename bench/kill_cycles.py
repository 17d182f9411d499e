#!/usr/bin/env python3
"""Kill cycles: SIGKILL one node again and again while it mines, takes a peer's blocks and
reorganises, and check every restart.

Three real norvd processes on loopback:
  victim  -mine, with the helper (through a relay-swallowing proxy) as its peer; also mined through
          /mine and sent transfers;
  helper  no peers, mines bursts through /mine that outweigh the victim's branch, so the victim
          syncs them and reorganises onto them (the proxy passes the helper's answers to the
          victim's queries and drops the victim's relayed blocks, so the two branches stay apart);
  mirror  never mines, follows the victim (its peer) and, through discovery, the helper: when it
          holds the victim's head, its state is a replay of the victim's blocks.
Each cycle starts mining, transfers and a helper burst, kills the victim at a random moment, and
restarts it on the same data directory. After each restart:
  - it starts and answers within 60 s;
  - its chain is one contiguous valid chain: every block's hash is the hash of its header, meets
    its target bits, has the Merkle root of its transactions and names its parent's hash;
  - it keeps every block it acknowledged: at each height it holds the block it acknowledged there
    or the helper's block (a heavier branch it was shown), and it is no lower than the highest
    block it acknowledged;
  - its state equals a replay: when the mirror reaches the same head, the balance and nonce of
    every miner and every transfer recipient agree between the two; a mirror left behind on the
    victim's own chain is a failure, one on another branch is counted.
At the end the helper and the mirror stop, and a fresh node syncs the victim's chain from nothing
and is compared the same way.

Difficulty climbs one bit every ten blocks mined faster than the block time, and these cycles
mine far faster, so long runs are split into rounds (--rounds), each on new data directories.

  bench/kill_cycles.py [--cycles N] [--rounds R] [--seed S]      (NORVD names the node program)
"""
import argparse
import base64
import hashlib
import json
import os
import random
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../test/functional"))
import norvtest  # noqa: E402
from norvtest import (FakeNode, Key, Node, header, leading_zero_bits, merkle_root,  # noqa: E402
                      relay_to, transfer, wait_for)


def b64d(s):
    return base64.b64decode(s) if s else b""


def chain_of(node):
    """The node's main chain as a list of blocks in JSON form, genesis first."""
    height = node.get_json("/status")["height"]
    return [node.get_json(f"/block?height={h}") for h in range(height + 1)]


def check_chain(blocks):
    """Problems with a chain as one contiguous valid chain (empty when sound)."""
    problems = []
    for i, b in enumerate(blocks):
        if b["Height"] != i:
            problems.append(f"block at index {i} has height {b['Height']}")
            continue
        if i == 0:
            continue
        root = merkle_root(b["Txs"] or [])
        if b64d(b["MerkleRoot"]) != root:
            problems.append(f"height {i}: merkle root does not match its transactions")
        h = hashlib.sha256(header(b["Height"], b["Miner"], b64d(b["PrevHash"]), b["TimeUTC"],
                                  b["TargetBits"], b["Nonce"], b64d(b["MerkleRoot"]))).digest()
        if h != b64d(b["Hash"]):
            problems.append(f"height {i}: hash is not the header's hash")
        if leading_zero_bits(h) < b["TargetBits"]:
            problems.append(f"height {i}: hash does not meet its target bits")
        if b64d(b["PrevHash"]) != b64d(blocks[i - 1]["Hash"]):
            problems.append(f"height {i}: parent hash is not the hash at height {i - 1}")
    return problems


def b64hex(s):
    return base64.b64decode(s).hex()


def addresses(blocks, extra):
    out = set(extra)
    for b in blocks:
        out.add(b["Miner"])
        for tx in b["Txs"] or []:
            if tx.get("To"):
                out.add(tx["To"])
            out.add(hashlib.sha256(b64d(tx["PubKey"])).digest()[:20].hex())
    out.discard("")
    return sorted(out)


def compare_state(a, b, addrs):
    diffs = []
    for addr in addrs:
        x = a.get_json(f"/balance?addr={addr}")
        y = b.get_json(f"/balance?addr={addr}")
        if (x["balance"], x["nonce"]) != (y["balance"], y["nonce"]):
            diffs.append(f"{addr}: {x['balance']}/{x['nonce']} vs {y['balance']}/{y['nonce']}")
    return diffs


def start_proxy(target_base):
    """A peer on loopback that answers GETs with the target's answers (and an empty address list)
    and accepts every POST without passing it on."""
    forward = relay_to(target_base)

    def answer(handler, host, body):
        return (200, "ok") if handler.command == "POST" else forward(handler, host, body)
    return FakeNode({"/addr": (200, {"peers": []})}, default=answer)


class Acks:
    """Blocks the victim acknowledged, by height."""

    def __init__(self):
        self.mu = threading.Lock()
        self.by_height = {}

    def add(self, height, hash_hex):
        with self.mu:
            self.by_height.setdefault(height, set()).add(hash_hex)

    def snapshot(self):
        with self.mu:
            return {h: set(s) for h, s in self.by_height.items()}


def mirror_follows(victim, mirror, held):
    """Whether the mirror holds the victim's head within 30 s: "same"; "behind" when its head is
    an older block of the victim's chain (a synchronisation fault); "apart" when it holds a block
    the victim's chain does not. The mirror also learns the helper through discovery and a node
    catches up only with a peer whose head is higher, so a mirror that took the helper's heavier
    but shorter branch and a victim on its own longer, lighter one stay apart."""
    if wait_for(lambda: victim.head_hash() == mirror.head_hash(), 30, ignore=OSError):
        return "same"
    mirror_head = mirror.head_hash()
    return "behind" if mirror_head in held else "apart"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cycles", type=int, default=300)
    ap.add_argument("--rounds", type=int, default=1,
                    help="split the cycles over this many runs, each on new data directories")
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--keep", action="store_true", help="keep the data directories")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    rounds = max(1, min(args.rounds, args.cycles))
    print(f"kill cycles: {args.cycles} in {rounds} round(s), seed {args.seed}, node {norvtest.NORVD}", flush=True)
    stats = {"helper_branches_taken": 0, "kills": 0, "acked_blocks": 0, "acked_txs": 0, "max_height": 0,
             "restart_s": [], "mirror_apart": 0, "replaced": 0}
    failures = []
    done = 0
    for r in range(rounds):
        cycles = (args.cycles - done) // (rounds - r)
        run_round(rng, cycles, done, args.keep, stats, failures)
        done += cycles

    rs = sorted(stats["restart_s"]) or [0]
    print(json.dumps({
        "cycles": stats["kills"], "rounds": rounds, "acknowledged_blocks": stats["acked_blocks"],
        "acknowledged_txs": stats["acked_txs"], "final_height_max": stats["max_height"],
        "acknowledged_blocks_replaced_by_heavier_branch": stats["replaced"],
        "helper_branches_taken": stats["helper_branches_taken"],
        "cycles_mirror_on_other_branch": stats["mirror_apart"],
        "restart_s_median": round(rs[len(rs) // 2], 3), "restart_s_max": round(rs[-1], 3),
        "failures": len(failures)}, indent=1))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


def run_round(rng, cycles, first, keep, stats, failures):
    """One run of `cycles` kill cycles on new data directories, numbered from first + 1, then the
    fresh replay. Adds to stats and failures."""
    root = tempfile.mkdtemp(prefix="norv-kill-")
    helper = Node(datadir=os.path.join(root, "helper"))
    proxy = start_proxy(helper.base)
    vdir = os.path.join(root, "victim")
    victim = Node("-mine", "-peer", proxy.base, datadir=vdir)
    mirror = Node("-peer", victim.base, datadir=os.path.join(root, "mirror"))
    vkey = Key.from_file(os.path.join(vdir, "miner.key"))
    recipients = [Key().addr for _ in range(4)]
    acks = Acks()
    known = set()  # every block seen on the helper's chain
    self_mined = set()  # blocks the victim's own mining loop reported
    replaced = set()  # acknowledged blocks later replaced by a heavier branch
    last_top_helper = 0

    def helper_head():
        return helper.get_json("/status")

    def load(stop):
        """Mining, transfers and (some cycles) a helper burst, until stopped or the victim dies."""
        try:
            burst = rng.random() < 0.6
            nonce = victim.get_json(f"/balance?addr={vkey.addr}")["nonce"]
            while not stop.is_set():
                # The helper mines three blocks for each of the victim's until it leads by one or
                # two, so the victim syncs a heavier branch and reorganises onto it at some point.
                if burst and helper_head()["height"] <= victim.get_json("/status")["height"] + rng.randint(0, 1):
                    for _ in range(3):
                        helper.mine()
                if rng.random() < 0.5:
                    for _ in range(rng.randint(1, 3)):
                        tx = transfer(vkey, rng.choice(recipients), rng.randint(1, 1000), nonce=nonce + 1)
                        s, h, body = victim.post("/submitTx", tx)
                        if s in (200, 202):
                            nonce += 1
                            stats["acked_txs"] += 1
                s, h, body = victim.request("POST", "/mine")
                if s == 200:
                    m = json.loads(body)
                    acks.add(m["height"], m["hash"])
                    stats["acked_blocks"] += 1
        except (OSError, ValueError, KeyError, AssertionError):
            pass  # the victim was killed under us

    try:
        for cycle in range(first + 1, first + cycles + 1):
            stop = threading.Event()
            t = threading.Thread(target=load, args=(stop,), daemon=True)
            t.start()
            time.sleep(rng.uniform(0.2, 2.5))
            victim.stop()
            stats["kills"] += 1
            stop.set()
            t.join(timeout=70)
            for line in open(victim.log_path):
                if "mined block height=" in line and " hash=" in line:
                    self_mined.add(line.split(" hash=")[1].split()[0])

            try:
                victim.start(wait=False)
                stats["restart_s"].append(victim.wait_ready(timeout=60))
            except (RuntimeError, TimeoutError) as e:
                failures.append(f"cycle {cycle}: restart failed: {e}")
                break

            # Let the restart's own first block and any pending sync with the helper settle.
            time.sleep(0.3)
            blocks = chain_of(victim)
            problems = check_chain(blocks)
            hchain = {b64hex(b["Hash"]) for b in chain_of(helper)}
            known.update(hchain)
            held = [b64hex(b["Hash"]) for b in blocks]
            top_helper = max((h for h in range(1, len(held)) if held[h] in hchain), default=0)
            if top_helper > last_top_helper:
                stats["helper_branches_taken"] += 1
                last_top_helper = top_helper
            snap = acks.snapshot()
            if snap and max(snap) > len(held) - 1:
                problems.append(f"acknowledged height {max(snap)} lost: head is {len(held) - 1}")
            for h, hashes in snap.items():
                if h >= len(held) or held[h] in hashes:
                    continue
                # Replaced: only by a block of a branch the victim was shown or mined itself.
                if held[h] not in known and held[h] not in self_mined:
                    problems.append(f"height {h}: holds {held[h][:16]} from nowhere, acknowledged "
                                    f"{sorted(x[:16] for x in hashes)}")
                replaced.update(hashes)
            head = victim.head_hash()
            follows = mirror_follows(victim, mirror, held)
            if follows == "behind":
                problems.append("the mirror stopped behind the victim's head")
            elif follows == "apart":
                stats["mirror_apart"] += 1
            else:
                blocks = chain_of(victim)
                addrs = addresses(blocks, recipients + [vkey.addr])
                diffs = compare_state(victim, mirror, addrs)
                if diffs:  # a block may have arrived in between: compare once more on one head
                    wait_for(lambda: mirror.head_hash() == victim.head_hash(), 10, ignore=OSError)
                    diffs = compare_state(victim, mirror, addrs)
                problems += diffs
            stats["max_height"] = max(stats["max_height"], len(blocks) - 1)
            if problems:
                failures.append(f"cycle {cycle}: " + "; ".join(problems[:5]))
                print(failures[-1], flush=True)
            if cycle % 10 == 0 or cycle == first + cycles:
                print(f"cycle {cycle}: height {len(blocks) - 1}, head {head[:16]}, "
                      f"{len(failures)} failing", flush=True)

        # A fresh node replays the victim's whole chain from nothing; the other nodes stop first,
        # so that the victim is the only peer it can learn.
        helper.stop()
        mirror.stop()
        fresh = Node("-peer", victim.base, datadir=os.path.join(root, "fresh"))
        try:
            if not wait_for(lambda: fresh.head_hash() == victim.head_hash(), 120, ignore=OSError):
                failures.append("a fresh node did not reach the victim's head")
            else:
                blocks = chain_of(victim)
                diffs = compare_state(victim, fresh, addresses(blocks, recipients + [vkey.addr]))
                if diffs:
                    failures.append("fresh replay differs: " + "; ".join(diffs[:5]))
        finally:
            fresh.stop()
    finally:
        for n in (victim, helper, mirror):
            n.stop()
        proxy.close()
        if not keep:
            shutil.rmtree(root, ignore_errors=True)

    stats["replaced"] += len(replaced)


if __name__ == "__main__":
    sys.exit(main())
