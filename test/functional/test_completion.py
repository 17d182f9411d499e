"""The bash completion of norvctl (packaging/bash-completion/norvctl) in a real bash: commands,
options read from the program's own listings, key files and other files."""
import os
import subprocess

import pytest

from norvtest import NORVCTL

SCRIPT = os.path.join(os.path.dirname(__file__), "../../packaging/bash-completion/norvctl")


def complete(cwd, *words):
    """The completions bash offers for the last word of `norvctl words...`."""
    program = f"""
source {SCRIPT}
COMP_WORDS=(norvctl {' '.join(f"'{w}'" for w in words)})
COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
_norvctl
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    env = {**os.environ, "PATH": os.path.dirname(os.path.abspath(NORVCTL)) + ":" + os.environ["PATH"]}
    r = subprocess.run(["bash", "--norc", "-c", program], capture_output=True, text=True, cwd=cwd,
                       env=env, timeout=30)
    assert r.returncode == 0, r.stderr
    return sorted(filter(None, r.stdout.split("\n")))


@pytest.mark.parametrize("words,want", [
    (("",), ["addr", "balance", "broadcast", "history", "keygen", "network", "passwd", "peers",
             "proof", "receipt", "send", "stamp", "status", "tx", "verify"]),
    (("h",), ["history"]),
    (("history", "-"), ["-addr", "-json", "-key", "-limit", "-offset", "-rpc"]),
    (("history", "-limit", ""), []),
    (("broadcast", "b"), ["b.txt"]),
    (("send", "-o"), ["-offline"]),
    (("passwd", "-"), ["-decrypt", "-json", "-key", "-yes"]),
    (("s",), ["send", "stamp", "status"]),
    (("stamp", "-t"), ["-timeout", "-tx"]),
    (("stamp", "-out", ""), ["wallets"]),
    (("stamp", "b"), ["b.txt"]),
    (("send", "-m"), ["-maxfee"]),
    (("send", "-w"), ["-wait"]),
    (("keygen", "-"), ["-encrypt", "-json", "-out"]),
    (("tx", ""), ["-json", "-rpc"]),
    (("send", "-key", ""), ["c.key", "wallets"]),
    (("addr", "-key", "wallets/"), ["wallets/a.key"]),
    (("verify", "-file", "b"), ["b.txt"]),
    (("send", "-to", ""), []),
])
def test_completions(tmp_path, words, want):
    (tmp_path / "wallets").mkdir()
    for name in ("wallets/a.key", "b.txt", "c.key"):
        (tmp_path / name).write_text("")
    assert complete(tmp_path, *words) == want
