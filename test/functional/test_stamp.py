"""norvctl stamp: many files committed by one proof transaction on a real node, a receipt per file
written once the block holds it, and verify -receipt checking each offline with its own reason for
every kind of refusal. The stamp's root is computed here, apart from the program."""
import base64
import hashlib
import json
import os
import re
import subprocess

import pytest

from norvtest import NORVCTL, Key, Node, norvctl, wait_for

OK_END = "\nVERIFIED: file matches Norv proof\n"


def sha(b):
    return hashlib.sha256(b).digest()


def stamp_root(digests):
    """The tree as Certificate Transparency defines it: leaves 0x00 || digest, nodes 0x01 || l || r,
    split at the largest power of two below n."""
    if len(digests) == 1:
        return sha(b"\0" + digests[0])
    k = 1
    while k * 2 < len(digests):
        k *= 2
    return sha(b"\1" + stamp_root(digests[:k]) + stamp_root(digests[k:]))


@pytest.fixture
def chain(tmp_path):
    key = Key()
    keyfile = key.save(tmp_path / "miner.key")
    node = Node("-key", keyfile)
    node.mine()  # pays the key
    yield {"node": node, "key": keyfile, "home": tmp_path}
    node.stop()


def start_stamp(chain, *args):
    return subprocess.Popen([NORVCTL, "stamp", "-key", chain["key"], "-rpc", chain["node"].base,
                             *map(str, args)], cwd=chain["home"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def pool_hashes(node):
    return [t["hash"] for t in node.get_json("/mempool")["txs"]]


def stamp_and_mine(chain, *args):
    """Runs a stamp, mines its transaction once it is in the pool, and returns (code, out, err)."""
    proc = start_stamp(chain, *args)
    node = chain["node"]
    assert wait_for(lambda: pool_hashes(node) or proc.poll() is not None, timeout=30)
    if proc.poll() is None:
        node.mine()
    out, err = proc.communicate(timeout=60)
    return proc.returncode, out, err


def verify(home, file, receipt, *more):
    r = norvctl("verify", "-file", file, "-receipt", receipt, *more, cwd=home)
    return r.returncode, r.stdout, r.stderr


def make_tree(root):
    """Five files (an odd count) in nested directories, two of them alike, with a symbolic link
    and an old receipt that the walk passes over."""
    files = {"b.txt": b"second", "a.txt": b"first", "sub/c.bin": bytes(range(256)) * 40,
             "sub/deeper/d.txt": b"first", "sub/e.txt": b""}
    for name, data in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)
    os.symlink("a.txt", root / "link.txt")
    (root / "old.receipt").write_text("{}")
    # The walk's order: entries of each directory in byte order, depth first.
    order = ["a.txt", "b.txt", "sub/c.bin", "sub/deeper/d.txt", "sub/e.txt"]
    return order, files


def test_directory_stamped_in_one_transaction_and_each_file_checked_offline(chain):
    node, home = chain["node"], chain["home"]
    order, files = make_tree((home / "release"))
    (home / "release").joinpath("sub").mkdir(exist_ok=True)
    code, out, err = stamp_and_mine(chain, "-out", "receipts", "release")
    assert code == 0, err
    root = stamp_root([sha(files[n]) for n in order])
    m = re.match(r"stamp sent: root ([0-9a-f]{64}) of 5 files, transaction ([0-9a-f]{64})\n"
                 r"confirmed in block 2 \(([0-9a-f]{64})\), \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\n"
                 r"5 receipts written under receipts\n$", out)
    assert m, out
    assert m.group(1) == root.hex()
    assert "skipped: 1 symbolic links, 0 special files, 1 receipts\n" in err
    tx = node.get_json(f"/tx?id={m.group(2)}")
    assert (tx["proof_hash"], tx["proof_type"], tx["pointer"]) == (root.hex(), 2, "stamp of 5 files")
    assert node.get_json("/block?height=2")["Txs"].__len__() == 1  # one transaction for all

    written = sorted(str(p.relative_to(home / "receipts")) for p in (home / "receipts").rglob("*"))
    assert written == sorted(["release", "release/sub", "release/sub/deeper"] +
                             [f"release/{n}.receipt" for n in order])
    for i, name in enumerate(order):
        receipt_path = home / "receipts" / "release" / f"{name}.receipt"
        assert receipt_path.stat().st_size < 2048
        r = json.loads(receipt_path.read_text())
        assert sorted(r) == ["block", "confirmations", "index", "path", "stamp", "tx"]
        st = r["stamp"]
        assert (st["name"], st["index"], st["count"]) == (f"release/{name}", i, 5)
        assert base64.b64decode(st["digest"]) == sha(files[name])
        assert base64.b64decode(st["root"]) == root
    # The two alike files each have their own place and path.
    a = json.loads((home / "receipts/release/a.txt.receipt").read_text())["stamp"]
    d = json.loads((home / "receipts/release/sub/deeper/d.txt.receipt").read_text())["stamp"]
    assert a["digest"] == d["digest"] and a["path"] != d["path"]

    code, out, err = verify(home, "release/sub/c.bin", "receipts/release/sub/c.bin.receipt",
                            "-rpc", node.base)
    assert (code, err) == (0, "") and "Main chain  : yes, block 2 of the node's main chain\n" in out

    node.stop()
    block_hash = base64.b64decode(node_block := a and r["block"]["Hash"]).hex()
    for name in order:
        code, out, err = verify(home, f"release/{name}", f"receipts/release/{name}.receipt")
        assert (code, err) == (0, ""), (name, err)
        assert out.endswith(f"Checked     : stamp receipt, offline, against the receipt's block "
                            f"{block_hash}\n" + OK_END), out
    code, out, _ = verify(home, "release/sub/deeper/d.txt", "receipts/release/sub/deeper/d.txt.receipt")
    assert re.search(r"Block       : 2\nBlock time  : \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC \(\d+\)\n"
                     r"Proof Type  : 2\nPointer     : stamp of 5 files\n"
                     r"Stamped file: release/sub/deeper/d.txt, 4 of 5 in the stamp\n"
                     fr"File SHA256 : {sha(b'first').hex()}\nStamp root  : {root.hex()}\n"
                     fr"Chain SHA256: {root.hex()}\n", out), out


def test_one_file_beside_itself_with_the_next_nonce(chain):
    node, home = chain["node"], chain["home"]
    (home / "one.txt").write_bytes(b"alone")
    code, out, err = stamp_and_mine(chain, "one.txt")
    assert code == 0, err
    assert out.endswith("1 receipts written beside the files\n")
    r = json.loads((home / "one.txt.receipt").read_text())
    assert r["stamp"]["path"] == [] and base64.b64decode(r["stamp"]["root"]) == stamp_root([sha(b"alone")])
    # The next stamp takes the next nonce by itself; options may follow the names.
    (home / "two.txt").write_bytes(b"other")
    code, out, err = stamp_and_mine(chain, "two.txt", "-json")
    assert code == 0, err
    answer = json.loads(out)
    assert (answer["files"], answer["receipts_written"], answer["block"]) == (1, 1, 3)
    assert node.get_json(f"/tx?id={answer['hash']}")["nonce"] == 2
    code, out, _ = verify(home, "one.txt", "one.txt.receipt")
    assert code == 0 and out.endswith(OK_END)


def test_each_refusal_has_its_own_reason(chain):
    node, home = chain["node"], chain["home"]
    for name, data in [("a.txt", b"alpha"), ("b.txt", b"bravo"), ("c.txt", b"charlie")]:
        (home / "set" / name).parent.mkdir(exist_ok=True)
        (home / "set" / name).write_bytes(data)
    assert stamp_and_mine(chain, "set")[0] == 0
    (home / "lone.txt").write_bytes(b"lone")
    assert stamp_and_mine(chain, "lone.txt")[0] == 0
    node.stop()
    original = json.loads((home / "set/b.txt.receipt").read_text())

    def edited(change):
        r = json.loads(json.dumps(original))
        change(r)
        return r

    def flip_step(r):
        step = bytearray(base64.b64decode(r["stamp"]["path"][1]))
        step[5] ^= 1
        r["stamp"]["path"][1] = base64.b64encode(step).decode()

    lone_stamp = json.loads((home / "lone.txt.receipt").read_text())["stamp"]
    changed = home / "set" / "changed" / "b.txt"
    changed.parent.mkdir()
    changed.write_bytes(b"bravo!")
    cases = [
        ("receipt of another file", home / "set/a.txt", original,
         "receipt is for another file: set/b.txt"),
        ("changed file", changed, original, "file has changed since it was stamped"),
        ("a path step changed", home / "set/b.txt", edited(flip_step),
         "stamp path does not lead to the stamped root"),
        ("another position", home / "set/b.txt", edited(lambda r: r["stamp"].update(index=0)),
         "stamp path does not lead to the stamped root"),
        ("root not the transaction's digest", home / "lone.txt",
         edited(lambda r: r.update(stamp=lone_stamp)),
         "stamped root is not the transaction's proof hash"),
        ("header not hashing to its block", home / "set/b.txt",
         edited(lambda r: r["block"].update(TimeUTC=r["block"]["TimeUTC"] + 1)),
         "block header does not hash to the block hash"),
        ("transaction path changed", home / "set/b.txt", edited(lambda r: r.update(index=1)),
         "Merkle path does not lead to the block's Merkle root"),
    ]
    for name, file, body, reason in cases:
        (home / "case.receipt").write_text(json.dumps(body))
        code, out, err = verify(home, file, home / "case.receipt")
        assert (code, err) == (1, ""), name
        assert out.endswith(f"\nNOT VERIFIED: {reason}\n"), (name, out)
        code, out, _ = verify(home, file, home / "case.receipt", "-json")
        assert (code, json.loads(out)["reason"], json.loads(out)["receipt"]) == (1, reason, "stamp")

    for body, text in [
        (edited(lambda r: r["stamp"].update(root="abc")),
         "error decoding receipt: receipt.stamp.root: want 32 bytes of Base64\n"),
        (edited(lambda r: r["stamp"].update(count=0)),
         "error decoding receipt: receipt.stamp has no files\n"),
        (edited(lambda r: r.update(stamp=[])), "error decoding receipt: receipt.stamp: want an object\n"),
    ]:
        (home / "bad.receipt").write_text(json.dumps(body))
        assert verify(home, home / "set/b.txt", home / "bad.receipt") == (1, "", text)


def test_time_out_writes_nothing_and_says_how_to_write_the_receipts_later(chain):
    node, home = chain["node"], chain["home"]
    (home / "docs").mkdir()
    for i in range(3):
        (home / "docs" / f"{i}.txt").write_text(f"page {i}")
    r = norvctl("stamp", "-key", chain["key"], "-rpc", node.base, "-timeout", "1s", "docs",
                cwd=home)
    assert r.returncode == 3, r.stderr
    m = re.search(r"; no receipt written\. Once it is in a block, write them without a new "
                  r"transaction: (norvctl stamp -tx ([0-9a-f]{64}) -rpc \S+ -- docs)\n$", r.stderr)
    assert m, r.stderr
    assert not list(home.rglob("*.receipt"))
    assert pool_hashes(node) == [m.group(2)]
    node.mine()

    # A changed file no longer gives the committed root: refused, nothing written.
    (home / "docs" / "1.txt").write_text("edited")
    later = m.group(1).split()[1:]
    r = norvctl(*later, cwd=home)
    assert r.returncode == 1 and "were files changed, added or removed since the stamp?" in r.stderr
    assert not list(home.rglob("*.receipt"))
    (home / "docs" / "1.txt").write_text("page 1")

    r = norvctl(*later, cwd=home)
    assert (r.returncode, r.stdout.splitlines()[-1]) == (0, "3 receipts written beside the files")
    assert node.get_json("/balance?addr=" + Key.from_file(chain["key"]).addr)["nonce"] == 1
    # Run again, the receipts already there are kept; a receipt that differs is never replaced.
    r = norvctl(*later, cwd=home)
    assert r.stdout.splitlines()[-1] == "0 receipts written beside the files, 3 already there"
    (home / "docs" / "2.txt.receipt").write_text("{}")
    r = norvctl(*later, cwd=home)
    assert r.returncode == 1
    assert r.stderr.endswith("\nerror: writing receipts: docs/2.txt.receipt exists and holds "
                             "something else; not overwritten\n")


def test_refused_before_anything_is_sent(chain):
    node, home = chain["node"], chain["home"]
    (home / "x").mkdir()
    (home / "x" / "f.txt").write_text("f")
    (home / "x" / "f.txt.receipt").write_text("kept")
    (home / "y").mkdir()
    (home / "y" / "f.txt").write_text("another f")
    os.mkfifo(home / "pipe")
    os.symlink("x/f.txt", home / "ln")
    for args, code, text in [
        ((), 2, "error: name the files or directories to stamp: norvctl stamp [options] FILE|DIR...\n"),
        (("x/f.txt",), 1, "error: x/f.txt.receipt exists; not overwritten (nothing was sent)\n"),
        (("-out", "r", "x/f.txt", "y/f.txt"), 1,
         "error: x/f.txt and y/f.txt would write the same receipt r/f.txt.receipt\n"),
        (("ln",), 1, "error: ln is a symbolic link: name the file it points to\n"),
        (("pipe",), 1, "error: pipe is not a regular file or directory\n"),
        (("missing",), 1, "error: stat missing: no such file or directory\n"),
        (("-timeout", "soon", "x"), 2,
         'error: invalid -timeout "soon": use seconds, or 90s, 10m, 1h\n'),
        (("-fee", "1", "x"), 1, "error: fee 1.00000000 NORV (100000000 base units) is above the "
         "ceiling of 0.01000000 NORV (1000000 base units); pass -maxfee to allow it\n"),
    ]:
        r = norvctl("stamp", "-key", chain["key"], "-rpc", node.base, *args, cwd=home)
        assert (r.returncode, r.stdout, r.stderr) == (code, "", text), args
    assert pool_hashes(node) == []
    assert (home / "x" / "f.txt.receipt").read_text() == "kept"
