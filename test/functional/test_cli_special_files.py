"""Key files and proof files must be regular files, and a key file small: a FIFO named as either
is refused at once instead of holding norvctl or norvd -sendto, and a huge key file is refused
without being read whole."""
import os
import re

import pytest

from norvtest import Key, closed_port_url, free_port, norvctl, run_norvd

LOG_PREFIX = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "fifo"
    os.mkfifo(path)
    return path


@pytest.fixture
def key(tmp_path):
    return Key().save(tmp_path / "w.key")


@pytest.fixture
def huge_key(tmp_path):
    path = tmp_path / "huge.key"
    with open(path, "wb") as f:
        f.truncate(100 << 20)  # sparse: 100 MB long, nothing written
    return path


# (command and its arguments after -key, exit status, failure line format); no node is asked.
DEAD = closed_port_url()
KEY_COMMANDS = [
    (("addr",), 2, "panic: {}"),
    (("balance", "-rpc", DEAD), 2, "panic: {}"),
    (("send", "-rpc", DEAD, "-to", "x", "-raw", "1", "-nonce", "1"), 1, "error: {}"),
    (("proof", "-rpc", DEAD, "-file", "x"), 2, "panic: {}"),
]


@pytest.mark.parametrize("args,status,line", KEY_COMMANDS)
def test_a_key_file_that_is_not_a_small_regular_file_is_refused(fifo, huge_key, args, status,
                                                                line):
    for path, message in [(fifo, f"open {fifo}: not a regular file"),
                          (huge_key, f"read {huge_key}: file is larger than 4096 bytes")]:
        r = norvctl(*args, "-key", path, timeout=20)
        assert (r.returncode, r.stdout, r.stderr) == (status, "", line.format(message) + "\n")


def test_a_proof_or_verify_file_that_is_a_fifo_is_refused(fifo, key):
    rpc = closed_port_url()
    refused = f"open {fifo}: not a regular file\n"
    r = norvctl("proof", "-rpc", rpc, "-key", key, "-file", fifo, timeout=20)
    assert (r.returncode, r.stdout, r.stderr) == (2, "", "panic: " + refused)
    r = norvctl("verify", "-rpc", rpc, "-file", fifo, "-tx", "ab", timeout=20)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", "error: " + refused)
    # A device is no regular file either.
    r = norvctl("verify", "-rpc", rpc, "-file", "/dev/zero", "-tx", "ab", timeout=20)
    assert (r.returncode, r.stderr) == (1, "error: open /dev/zero: not a regular file\n")


@pytest.mark.parametrize("send_mode", [True, False])
def test_norvd_refuses_a_key_file_that_is_a_fifo(tmp_path, fifo, send_mode):
    args = ["-datadir", str(tmp_path / "data"), "-rpc", f"127.0.0.1:{free_port()}",
            "-key", str(fifo)]
    if send_mode:
        args += ["-sendto", "c" * 40, "-amount", "5"]
    r = run_norvd(*args, timeout=20)
    assert r.returncode == 1, r.stderr
    assert re.fullmatch(LOG_PREFIX + re.escape(f"open {fifo}: not a regular file") + "\n",
                        r.stderr), r.stderr
