#!/usr/bin/env python3
"""Links between hosts made of network namespaces, with delay, jitter and loss: a packet relay.

Each host namespace gets a TUN device `link0` holding the host's address (SUBNET.i/24, the whole
subnet routed through it) and a `tbf` queue that limits what the host sends to --rate. Every IPv4
packet a host sends into `link0` comes out here; the relay delivers it into the destination host's
`link0` after the one-way delay (--delay plus a normal jitter of deviation --jitter, never below
zero, and never ahead of an earlier packet between the same two hosts, so that the link does not
reorder), or drops it with probability --loss. The hosts' TCP stacks see a real link: a dropped
segment costs a retransmission time-out, as on a lossy path. Nodes on the hosts see each other's
true addresses.

Commands, one per line on standard input:
  split K   hosts 1..K and K+1..N no longer reach each other (packets between them are dropped)
  join      they do again
  stats     prints "relayed R dropped D lost L cut C" on standard output
At the end of standard input the relay exits, and the devices go with it.

Prints "ready" once every link is up. Needs root, /dev/net/tun, and `ip` and `tc` from iproute2.
"""
import argparse
import fcntl
import heapq
import os
import random
import select
import struct
import subprocess
import sys
import threading
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
CLONE_NEWNET = 0x40000000
DEVICE = "link0"


def open_tun_in(netns):
    """A TUN device named DEVICE made in the namespace (the ioctl names it in the caller's)."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    home = os.open(f"/proc/self/task/{threading.get_native_id()}/ns/net", os.O_RDONLY)
    target = os.open(f"/run/netns/{netns}", os.O_RDONLY)
    try:
        if libc.setns(target, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), f"setns {netns}")
        try:
            fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
            fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", DEVICE.encode(), IFF_TUN | IFF_NO_PI))
        finally:
            if libc.setns(home, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
    finally:
        os.close(home)
        os.close(target)
    return fd


def run(*args):
    subprocess.run(args, check=True, capture_output=True, timeout=30)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--netns-prefix", required=True, help="host i is the namespace PREFIX + 'h' + i")
    ap.add_argument("--hosts", type=int, required=True)
    ap.add_argument("--subnet", default="10.77.0")
    ap.add_argument("--delay", type=float, default=40.0, help="one-way delay, ms")
    ap.add_argument("--jitter", type=float, default=10.0, help="deviation of the delay, ms")
    ap.add_argument("--loss", type=float, default=0.005, help="share of packets dropped")
    ap.add_argument("--rate", default="20mbit", help="what each host may send (tbf); '' for none")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()

    rng = random.Random(a.seed)
    net = bytes(int(x) for x in a.subnet.split("."))
    fds = {}  # host index -> TUN fd
    for i in range(1, a.hosts + 1):
        ns = f"{a.netns_prefix}h{i}"
        fds[i] = open_tun_in(ns)
        run("ip", "-n", ns, "addr", "add", f"{a.subnet}.{i}/24", "dev", DEVICE)
        run("ip", "-n", ns, "link", "set", DEVICE, "up")
        if a.rate:
            run("tc", "-n", ns, "qdisc", "add", "dev", DEVICE, "root", "tbf", "rate", a.rate,
                "burst", "32kb", "latency", "200ms")
    host_of_fd = {fd: i for i, fd in fds.items()}
    print("ready", flush=True)

    poll = select.epoll()
    for fd in fds.values():
        poll.register(fd, select.EPOLLIN)
    poll.register(sys.stdin.fileno(), select.EPOLLIN)
    queue = []  # (release time, sequence, destination fd, packet)
    last_release = {}  # (from, to) -> release time of the last packet queued between them
    seq = 0
    split = None
    relayed = dropped = lost = cut = 0
    delay, jitter = a.delay / 1000, a.jitter / 1000
    stdin_buf = b""
    while True:
        now = time.monotonic()
        while queue and queue[0][0] <= now:
            _, _, fd, packet = heapq.heappop(queue)
            try:
                os.write(fd, packet)
                relayed += 1
            except BlockingIOError:
                dropped += 1  # the host's input queue is full
        timeout = max(0.0, queue[0][0] - time.monotonic()) if queue else -1
        for fd, _ in poll.poll(timeout):
            if fd == sys.stdin.fileno():
                chunk = os.read(fd, 4096)
                if not chunk:
                    return
                stdin_buf += chunk
                while b"\n" in stdin_buf:
                    line, stdin_buf = stdin_buf.split(b"\n", 1)
                    words = line.decode().split()
                    if words[:1] == ["split"]:
                        split = int(words[1])
                    elif words[:1] == ["join"]:
                        split = None
                    elif words[:1] == ["stats"]:
                        print(f"relayed {relayed} dropped {dropped} lost {lost} cut {cut}", flush=True)
                continue
            src = host_of_fd[fd]
            for _ in range(64):  # drain what is waiting, a bounded batch per device
                try:
                    packet = os.read(fd, 65536)
                except BlockingIOError:
                    break
                if len(packet) < 20 or packet[0] >> 4 != 4 or packet[16:19] != net:
                    continue  # IPv6 neighbour traffic and the like: not ours to carry
                dst = packet[19]
                out = fds.get(dst)
                if out is None:
                    continue
                if split is not None and (src <= split) != (dst <= split):
                    cut += 1
                    continue
                if rng.random() < a.loss:
                    lost += 1
                    continue
                t = time.monotonic() + max(0.0, rng.gauss(delay, jitter))
                t = max(t, last_release.get((src, dst), 0.0))
                last_release[(src, dst)] = t
                seq += 1
                heapq.heappush(queue, (t, seq, out, packet))


if __name__ == "__main__":
    main()
