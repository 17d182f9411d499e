"""Wallet keys sealed under a passphrase: keygen -encrypt, every key-reading command opening them,
passwd sealing a key file in place; the passphrase from NORV_PASSPHRASE or asked on a terminal."""
import json
import os
import pty
import select
import signal
import subprocess

from norvtest import NORVCTL, SUBSIDY, Key, Node, norvctl


def run(*args, cwd, passphrase=None, new=None):
    env = {k: v for k, v in os.environ.items() if k not in ("NORV_PASSPHRASE", "NORV_NEW_PASSPHRASE")}
    if passphrase is not None:
        env["NORV_PASSPHRASE"] = passphrase
    if new is not None:
        env["NORV_NEW_PASSPHRASE"] = new
    # No terminal: start_new_session leaves the process without /dev/tty.
    return subprocess.run([NORVCTL, *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          env=env, timeout=60, start_new_session=True)


def on_terminal(args, cwd, answers):
    """Runs norvctl on a new terminal, typing each answer after its prompt: (status, all output)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("NORV_")}
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve(NORVCTL, [NORVCTL, *map(str, args)], {**env, "NORVD": "", "NORVCTL": ""})
    out = b""
    answered_at = 0  # the output before it was answered already
    pending = list(answers)
    while True:
        ready, _, _ = select.select([fd], [], [], 30)
        if not ready:
            os.kill(pid, signal.SIGKILL)  # waiting for an answer the test does not have
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
        # A new prompt since the last answer (not the echo of that answer's line end).
        if pending and out[answered_at:].rstrip().endswith(b":"):
            os.write(fd, pending.pop(0).encode() + b"\n")
            answered_at = len(out)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), out.decode(errors="replace")


def test_sealed_key_opens_with_its_passphrase_only(tmp_path):
    r = run("keygen", "-encrypt", "-out", "w.key", cwd=tmp_path, passphrase="open sesame")
    assert r.returncode == 0, r.stderr
    address = r.stdout.splitlines()[1].split(": ")[1]
    text = (tmp_path / "w.key").read_text()
    sealed = json.loads(text)
    assert sealed["kdf"] == "argon2id" and sealed["cipher"] == "xchacha20poly1305"
    assert oct((tmp_path / "w.key").stat().st_mode & 0o777) == "0o600"

    # The address is not secret: the file keeps the public key beside the sealed secret, so addr
    # asks for no passphrase (and a wrong one given changes nothing).
    assert sealed["pub"] and sealed["pub"] not in ("", None)
    assert run("addr", "-key", "w.key", cwd=tmp_path).stdout == address + "\n"
    assert run("addr", "-key", "w.key", cwd=tmp_path, passphrase="open sesamE").stdout == address + "\n"
    # Signing opens the secret: with its passphrase only.
    signed = run("send", "-offline", "-nonce", "1", "-key", "w.key", "-to", "ab" * 20, "-raw", "1",
                 cwd=tmp_path, passphrase="open sesame")
    assert signed.returncode == 0 and json.loads(signed.stdout)["Nonce"] == 1, signed.stderr
    r = run("send", "-offline", "-nonce", "1", "-key", "w.key", "-to", "ab" * 20, "-raw", "1",
            cwd=tmp_path, passphrase="open sesamE")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == "error: w.key: wrong passphrase, or the sealed data was altered\n"
    r = run("send", "-key", "w.key", "-to", "x", "-raw", "1", cwd=tmp_path)
    assert (r.returncode, r.stderr) == (
        1, "error: w.key: no terminal to ask for a passphrase: set NORV_PASSPHRASE\n")
    # keygen -encrypt never replaces a file either.
    r = run("keygen", "-encrypt", "-out", "w.key", cwd=tmp_path, passphrase="x")
    assert r.returncode == 2 and (tmp_path / "w.key").read_text() == text


def test_a_sealed_key_sends_and_proves(tmp_path):
    key = Key()
    plain = key.save(tmp_path / "plain.key")
    node = Node("-key", plain)
    try:
        node.mine()
        r = run("passwd", "-key", plain, cwd=tmp_path, new="s3cret")
        assert r.returncode == 0 and r.stdout == f"sealed: {plain}\naddress: {key.addr}\n", r.stderr
        assert json.loads(plain.read_text())["norv_sealed_key"] == 1
        assert sorted(os.listdir(tmp_path)) == ["plain.key"]  # no temporary file left
        r = run("send", "-key", plain, "-to", "ab" * 20, "-raw", "5", "-rpc", node.base, "-json",
                cwd=tmp_path, passphrase="s3cret")
        assert r.returncode == 0, r.stdout
        assert json.loads(r.stdout)["from"] == key.addr
        doc = tmp_path / "doc"
        doc.write_text("x")
        r = run("proof", "-key", plain, "-file", doc, "-nonce", "2", "-rpc", node.base,
                cwd=tmp_path, passphrase="s3cret")
        assert r.returncode == 0, r.stderr
        node.mine()
        r = run("balance", "-key", plain, "-rpc", node.base, "-json", cwd=tmp_path, passphrase="s3cret")
        assert json.loads(r.stdout)["balance"] == 2 * SUBSIDY - 5

        # Sealed again under another passphrase: the old one no longer opens it.
        r = run("passwd", "-key", plain, cwd=tmp_path, passphrase="s3cret", new="n3w")
        assert r.returncode == 0, r.stderr
        assert run("addr", "-key", plain, cwd=tmp_path).stdout == key.addr + "\n"
        offline = ("send", "-offline", "-nonce", "9", "-key", plain, "-to", "ab" * 20, "-raw", "1")
        assert run(*offline, cwd=tmp_path, passphrase="n3w").returncode == 0
        assert run(*offline, cwd=tmp_path, passphrase="s3cret").returncode == 1
        # A wrong current passphrase changes nothing.
        before = plain.read_text()
        r = run("passwd", "-key", plain, cwd=tmp_path, passphrase="s3cret", new="other")
        assert r.returncode == 1 and "wrong passphrase" in r.stderr
        assert plain.read_text() == before
    finally:
        node.stop()


def test_passphrases_are_asked_on_the_terminal_without_echo(tmp_path):
    status, out = on_terminal(["keygen", "-encrypt", "-out", "t.key"], tmp_path,
                              ["typed secret", "typed secret"])
    assert status == 0, out
    assert "New passphrase:" in out and "Repeat it:" in out and "typed secret" not in out
    address = out.strip().splitlines()[-1].split(": ")[1]
    status, out = on_terminal(["addr", "-key", "t.key"], tmp_path, [])
    assert status == 0 and out.strip() == address and "assphrase" not in out
    # A repeat that differs asks for both again, three times in all.
    status, out = on_terminal(["keygen", "-encrypt", "-out", "v.key"], tmp_path,
                              ["one", "two", "three", "three"])
    assert status == 0 and out.count("The passphrases differ; try again.") == 1, out
    assert (tmp_path / "v.key").exists()
    status, out = on_terminal(["keygen", "-encrypt", "-out", "u.key"], tmp_path,
                              ["one", "two", "one", "two", "one", "two"])
    assert status == 2 and "panic: the passphrases differ (3 tries)" in out, out
    assert not (tmp_path / "u.key").exists()


def test_passwd_decrypt_writes_a_plain_key_after_a_confirmation(tmp_path):
    r = run("keygen", "-encrypt", "-out", "w.key", cwd=tmp_path, passphrase="pw")
    address = r.stdout.splitlines()[1].split(": ")[1]
    sealed_text = (tmp_path / "w.key").read_text()
    # No terminal to confirm on and no -yes: nothing is written.
    r = run("passwd", "-decrypt", "-key", "w.key", cwd=tmp_path, passphrase="pw")
    assert (r.returncode, r.stderr) == (
        1, "error: no terminal to confirm on: pass -yes to write the plain key\n")
    assert (tmp_path / "w.key").read_text() == sealed_text
    # Asked on the terminal: anything but yes leaves the file sealed.
    status, out = on_terminal(["passwd", "-decrypt", "-key", "w.key"], tmp_path, ["pw", "no"])
    assert status == 1 and "not confirmed: the key file is left sealed" in out, out
    assert (tmp_path / "w.key").read_text() == sealed_text
    status, out = on_terminal(["passwd", "-decrypt", "-key", "w.key"], tmp_path, ["pw", "yes"])
    assert status == 0 and f"unsealed: w.key\r\naddress: {address}" in out, out
    plain = (tmp_path / "w.key").read_text()
    assert len(plain) == 128 and int(plain, 16) >= 0
    assert oct((tmp_path / "w.key").stat().st_mode & 0o777) == "0o600"
    assert run("addr", "-key", "w.key", cwd=tmp_path).stdout == address + "\n"
    # A plain file is not decrypted again; -yes skips the question.
    r = run("passwd", "-decrypt", "-yes", "-key", "w.key", cwd=tmp_path)
    assert (r.returncode, r.stderr) == (1, "error: w.key is not sealed\n")
    run("passwd", "-key", "w.key", cwd=tmp_path, new="pw2")
    r = run("passwd", "-decrypt", "-yes", "-json", "-key", "w.key", cwd=tmp_path, passphrase="pw2")
    assert r.returncode == 0 and json.loads(r.stdout) == {
        "address": address, "path": "w.key", "sealed": False}
    assert (tmp_path / "w.key").read_text() == plain


def test_old_sealed_files_without_the_public_key_still_open(tmp_path):
    run("keygen", "-encrypt", "-out", "old.key", cwd=tmp_path, passphrase="pw")
    doc = json.loads((tmp_path / "old.key").read_text())
    address = run("addr", "-key", "old.key", cwd=tmp_path).stdout
    del doc["pub"]
    (tmp_path / "old.key").write_text(json.dumps(doc, separators=(",", ":")) + "\n")
    # The address then needs the secret, and so the passphrase.
    r = run("addr", "-key", "old.key", cwd=tmp_path)
    assert r.stderr == "panic: old.key: no terminal to ask for a passphrase: set NORV_PASSPHRASE\n"
    assert run("addr", "-key", "old.key", cwd=tmp_path, passphrase="pw").stdout == address
