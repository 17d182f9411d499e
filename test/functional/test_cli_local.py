"""norvctl without a node: dispatch, usage, option handling, key files, and the checks each
command makes before it talks to a node. Every case checks both streams and the exit status."""
import os
import stat

import pytest

from norvtest import Key, closed_port_url, expect, norvctl

USAGE = """Norv Control CLI

Usage:
  norvctl <command> [options]

Commands:
  network  Show network and peer health
  keygen   Create a wallet key
  addr     Show a wallet address
  balance  Show wallet or address balance
  status   Show local node status
  peers    Show connected peers
  send     Send NORV
  proof    Submit a proof transaction
  verify   Verify a file against a Norv proof

Examples:
  norvctl network
  norvctl keygen
  norvctl addr
  norvctl balance
  norvctl status
  norvctl peers
  norvctl send -to ADDRESS -amt 1
  norvctl proof -file FILE
  norvctl verify -file FILE -tx TXHASH
"""

VERIFY_LISTING = """Usage of verify:
  -file string
    \tfile to verify
  -json
    \tprint one JSON object (errors too)
  -rpc string
    \trpc url (default "http://127.0.0.1:8080")
  -tx string
    \tproof transaction hash
"""


@pytest.mark.parametrize("args,out", [
    ((), USAGE),
    (("frobnicate",), "unknown command: frobnicate\n\n" + USAGE),
    (("SEND", "-to", "x"), "unknown command: SEND\n\n" + USAGE),  # lookup is case-sensitive
])
def test_usage_on_stdout_with_status_zero(args, out):
    expect(norvctl(*args), 0, stdout=out)


@pytest.mark.parametrize("flag", ["-h", "-help", "--help", "--h"])
def test_help_lists_options_on_stderr_with_status_zero(flag):
    expect(norvctl("verify", flag), 0, stderr=VERIFY_LISTING)


@pytest.mark.parametrize("args,line", [
    (("verify", "-nope"), "flag provided but not defined: -nope"),
    (("verify", "-file"), "flag needs an argument: -file"),
    (("send", "-raw", "ten"), 'invalid value "ten" for flag -raw: parse error'),
    (("proof", "-fee=18446744073709551616"),
     'invalid value "18446744073709551616" for flag -fee: value out of range'),
])
def test_option_errors_print_a_line_and_the_listing_with_status_two(args, line):
    r = norvctl(*args)
    assert r.returncode == 2 and r.stdout == ""
    first, rest = r.stderr.split("\n", 1)
    assert first == line
    assert rest.startswith(f"Usage of {args[0]}:\n")


def test_keygen_creates_the_default_directory_and_addr_agrees(tmp_path):
    r = norvctl("keygen", cwd=tmp_path)
    assert r.returncode == 0 and r.stderr == ""
    saved, address = r.stdout.splitlines()
    assert saved == "saved: ./wallets/default.key"
    path = tmp_path / "wallets" / "default.key"
    assert address == "address: " + Key.from_file(path).addr
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(tmp_path / "wallets").st_mode) == 0o755
    assert len(path.read_bytes()) == 128
    expect(norvctl("addr", cwd=tmp_path), 0, stdout=address.split(" ")[1] + "\n")

    # Nested directories are made; a path without a directory part makes none.
    r = norvctl("keygen", "-out", "a/b/c.key", cwd=tmp_path)
    assert r.returncode == 0 and (tmp_path / "a/b/c.key").exists()
    r = norvctl("keygen", "-out=plain.key", cwd=tmp_path)
    assert r.stdout.startswith("saved: plain.key\naddress: ")


def test_keygen_never_replaces_a_key_file(tmp_path):
    path = tmp_path / "w.key"
    path.write_text("precious")
    expect(norvctl("keygen", "-out", path), 2, stderr=f"panic: open {path}: file exists\n")
    assert path.read_text() == "precious"


def test_keygen_into_a_directory_that_cannot_be_made(tmp_path):
    (tmp_path / "file").write_text("")
    out = tmp_path / "file" / "sub" / "k.key"
    r = norvctl("keygen", "-out", out)
    expect(r, 2, stderr=f"panic: open {out}: not a directory\n")


@pytest.mark.parametrize("content,message", [
    ("ab" * 63, "invalid private key length"),
    ("ab" * 64 + "\n", "invalid hex byte: U+000A"),
    ("abc", "odd length hex string"),
])
def test_addr_aborts_on_a_bad_key_file(tmp_path, content, message):
    path = tmp_path / "k.key"
    path.write_text(content)
    expect(norvctl("addr", "-key", path), 2, stderr=f"panic: {message}\n")


def test_addr_loads_upper_case_and_reports_a_missing_file(tmp_path):
    key = Key()
    path = tmp_path / "k.key"
    path.write_text((key.seed + key.pub).hex().upper())
    expect(norvctl("addr", "-key", path), 0, stdout=key.addr + "\n")
    missing = tmp_path / "none.key"
    expect(norvctl("addr", "-key", missing), 2,
           stderr=f"panic: open {missing}: no such file or directory\n")
    expect(norvctl("balance", "-key", missing), 2,
           stderr=f"panic: open {missing}: no such file or directory\n")


@pytest.mark.parametrize("args,message", [
    ((), "recipient address required: use -to ADDRESS"),
    (("extra", "-to", "x", "-amt", "1"), "recipient address required: use -to ADDRESS"),
    (("-to", "x", "-amt", "1.5", "-raw", "5"), "use either -amt or -raw, not both"),
    (("-to", "x", "-amt", "0"), "amount must be greater than zero"),
    (("-to", "x", "-amt", " "), "amount cannot be empty"),
    (("-to", "x", "-amt", "1.2.3"), 'invalid amount "1.2.3"'),
    (("-to", "x", "-raw", "0"), "amount required: use -amt NORV or -raw BASE_UNITS"),
    (("-to", "x"), "amount required: use -amt NORV or -raw BASE_UNITS"),
    (("-to", "x", "-amt", "1", "-fee", "0"), "invalid fee: amount must be greater than zero"),
    (("-to", "x", "-amt", "1", "-fee", "0.000000001"),
     "invalid fee: NORV supports at most 8 decimal places"),
    # A fee in base units typed where NORV is meant: refused, not paid.
    (("-to", "x", "-amt", "1", "-fee", "1000"),
     "fee 1000.00000000 NORV (100000000000 base units) is above the ceiling of 0.01000000 NORV "
     "(1000000 base units); pass -maxfee to allow it"),
    (("-to", "x", "-amt", "1", "-fee", "0.5", "-maxfee", "0.25"),
     "fee 0.50000000 NORV (50000000 base units) is above the ceiling of 0.25000000 NORV "
     "(25000000 base units); pass -maxfee to allow it"),
    (("-to", "x", "-amt", "1", "-maxfee", "lots"), 'invalid -maxfee: invalid whole amount "lots"'),
])
def test_send_checks_its_options_before_anything_else(tmp_path, args, message):
    # No key file exists in tmp_path: these fail before the key is read.
    expect(norvctl("send", *args, cwd=tmp_path), 1, stderr=f"error: {message}\n")


def test_send_reports_key_errors_and_unreachable_nodes(tmp_path):
    expect(norvctl("send", "-to", "x", "-amt", "1", cwd=tmp_path), 1,
           stderr="error: open ./wallets/default.key: no such file or directory\n")
    key = tmp_path / "k.key"
    k = Key()
    key.write_text((k.seed + k.pub).hex())
    dead = closed_port_url()
    # Automatic nonce: the /balance request fails first.
    r = norvctl("send", "-key", key, "-to", "x", "-raw", "5", "-rpc", dead)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.startswith(f'error: Get "{dead}/balance?addr=') and r.stderr.count("\n") == 1
    # A given nonce asks nothing: the post fails.
    r = norvctl("send", "-key", key, "-to", "x", "-raw", "5", "-nonce", "7", "-rpc", dead)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.startswith(f'error: rpc request failed: Post "{dead}/submitTx": ')


def test_proof_refuses_a_fee_above_the_ceiling_before_anything_else(tmp_path):
    # proof's -fee is in base units; the ceiling, as send's, in NORV.
    expect(norvctl("proof", "-fee", "1000001", cwd=tmp_path), 1,
           stderr="error: fee 0.01000001 NORV (1000001 base units) is above the ceiling of "
                  "0.01000000 NORV (1000000 base units); pass -maxfee to allow it\n")


def test_proof_aborts_on_key_and_file_errors(tmp_path):
    key = tmp_path / "k.key"
    expect(norvctl("proof", "-key", key, "-file", "x"), 2,
           stderr=f"panic: open {key}: no such file or directory\n")
    key.write_text((Key().seed + Key().pub).hex())  # a public half that is not the seed's
    expect(norvctl("proof", "-key", key, "-file", "x"), 2,
           stderr="panic: invalid private key: public key does not match the seed\n")
    k = Key()
    key.write_text((k.seed + k.pub).hex())
    expect(norvctl("proof", "-key", key), 2, stderr="panic: open : no such file or directory\n")
    expect(norvctl("proof", "-key", key, "-file", tmp_path), 2,
           stderr=f"panic: read {tmp_path}: is a directory\n")


@pytest.mark.parametrize("args,status,message", [
    ((), 2, "error: -file is required"),
    (("-file", " \t", "-tx", "abc"), 2, "error: -file is required"),  # before -tx is looked at
    (("-file", "f"), 2, "error: -tx is required"),
    (("-file", "f", "-tx", "  "), 2, "error: -tx is required"),
    (("-file", "missing.bin", "-tx", "abc"), 1,
     "error: open missing.bin: no such file or directory"),
    (("-file", ".", "-tx", "abc"), 1, "error hashing file: read .: is a directory"),
])
def test_verify_checks_before_the_node(tmp_path, args, status, message):
    expect(norvctl("verify", *args, cwd=tmp_path), status, stderr=message + "\n")


def test_verify_reports_an_unreachable_node(tmp_path):
    f = tmp_path / "f.txt"
    f.write_text("x")
    dead = closed_port_url()
    r = norvctl("verify", "-file", f, "-tx", "ab", "-rpc", dead + "/")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.startswith(f'error querying node: Get "{dead}/tx?id=ab": ')
