"""The Debian package that scripts/make-deb builds from the binaries under test (NORVD and NORVCTL,
both in one build folder): its name and contents, lintian, the service unit under
systemd-analyze, and a node run from the unpacked package with the service's own options."""
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import urllib.request

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "test", "functional"))

from norvtest import GENESIS_HASH, free_port, wait_for  # noqa: E402

NORVD = os.environ.get("NORVD", os.path.join(ROOT, "build", "debug", "src", "norvd"))
NORVCTL = os.environ.get("NORVCTL", os.path.join(ROOT, "build", "debug", "src", "norvctl"))


def node_version():
    with open(os.path.join(ROOT, "src", "norvd", "version.h")) as f:
        return re.search(r'kVersion = "([^"]+)"', f.read()).group(1)


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    bin_dir = os.path.dirname(os.path.abspath(NORVD))
    assert os.path.dirname(os.path.abspath(NORVCTL)) == bin_dir, "norvd and norvctl in one folder"
    out = tmp_path_factory.mktemp("deb")
    r = subprocess.run([os.path.join(ROOT, "scripts", "make-deb"), bin_dir, str(out)],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


@pytest.fixture(scope="module")
def tree(deb, tmp_path_factory):
    root = tmp_path_factory.mktemp("unpacked")
    subprocess.run(["dpkg-deb", "-x", deb, str(root)], check=True, timeout=60)
    return str(root)


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def service_opts(tree):
    """NORVD_OPTS as /etc/default/norvd sets it, split as systemd splits $NORVD_OPTS."""
    with open(os.path.join(tree, "etc", "default", "norvd")) as f:
        line = [l for l in f if l.startswith("NORVD_OPTS=")][-1]
    return shlex.split(line.split("=", 1)[1])[0].split()


def option(opts, name):
    return opts[opts.index(name) + 1]


def test_package_name_contents_and_version(deb, tree):
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
    version = node_version().replace("-", "~")
    assert re.fullmatch(rf"norv_{re.escape(version)}-\d+_{arch}\.deb", os.path.basename(deb))
    assert field(deb, "Package") == "norv"
    assert field(deb, "Architecture") == arch
    depends = field(deb, "Depends")
    assert "adduser" in depends and "libc6" in depends

    for path in ["usr/bin/norvd", "usr/bin/norvctl", "lib/systemd/system/norvd.service",
                 "etc/default/norvd", "usr/share/man/man1/norvd.1.gz",
                 "usr/share/man/man1/norvctl.1.gz", "usr/share/doc/norv/README.md.gz",
                 "usr/share/doc/norv/copyright", "usr/share/doc/norv/changelog.Debian.gz",
                 "usr/share/bash-completion/completions/norvctl"]:
        assert os.path.isfile(os.path.join(tree, path)), path
    control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", deb], capture_output=True,
                             check=True).stdout
    conffiles = subprocess.run(["tar", "-xOf", "-", "./conffiles"], input=control,
                               capture_output=True, check=True).stdout.decode()
    assert conffiles.split() == ["/etc/default/norvd"]

    r = subprocess.run([os.path.join(tree, "usr/bin/norvd"), "-version"], capture_output=True,
                       text=True, timeout=30)
    assert (r.returncode, r.stdout) == (0, f"norvd {node_version()}\n")


@pytest.fixture(scope="module")
def lintian(deb):
    r = subprocess.run(["lintian", "--fail-on", "error", "--display-info", deb],
                       capture_output=True, text=True, timeout=120)
    print(r.stdout)
    return r


def test_lintian_finds_no_errors(lintian):
    assert lintian.returncode == 0, lintian.stdout + lintian.stderr
    assert not [l for l in lintian.stdout.splitlines() if l.startswith("E:")], lintian.stdout


def test_binaries_carry_the_distributions_hardening(lintian):
    # Fortified calls, stack protector, RELRO with immediate binding, PIE. Sanitizer builds go
    # without by design.
    if os.environ.get("NORV_HARDENED") != "1":
        pytest.skip("binaries of a sanitizer build, which carries no hardening flags")
    assert not [l for l in lintian.stdout.splitlines() if ": hardening-" in l], lintian.stdout


def systemd_verify(unit_path, tree):
    """systemd-analyze verify on the unit, its man page looked up in the unpacked tree; what it
    printed and its status. It reports a bad key or value on stderr and still ends with 0."""
    env = {**os.environ, "MANPATH": os.path.join(tree, "usr", "share", "man")}
    r = subprocess.run(["systemd-analyze", "verify", unit_path], capture_output=True, text=True,
                       env=env, timeout=60)
    return r.returncode, (r.stdout + r.stderr).strip()


def test_systemd_accepts_the_unit(tree, tmp_path):
    # verify needs ExecStart's program to exist: a copy of the unit points into the unpacked tree.
    with open(os.path.join(tree, "lib", "systemd", "system", "norvd.service")) as f:
        unit = f.read()
    assert "\nExecStart=/usr/bin/norvd $NORVD_OPTS\n" in unit
    assert "\nEnvironmentFile=-/etc/default/norvd\n" in unit
    check = tmp_path / "norvd.service"
    check.write_text(unit.replace("ExecStart=/usr/bin/", f"ExecStart={tree}/usr/bin/"))
    assert systemd_verify(str(check), tree) == (0, "")

    # The same check sees a fault, so its silence above means something.
    bad = tmp_path / "bad" / "norvd.service"
    bad.parent.mkdir()
    bad.write_text(check.read_text().replace("ProtectSystem=strict", "ProtectSystem=strictly"))
    assert "strictly" in systemd_verify(str(bad), tree)[1]

    # The service's data directory is its StateDirectory, the one place it may write.
    state_dir = re.search(r"^StateDirectory=(\S+)$", unit, re.M).group(1)
    assert option(service_opts(tree), "-datadir") == f"/var/lib/{state_dir}"


def get_json(base, path):
    with urllib.request.urlopen(base + path, timeout=10) as r:
        assert r.status == 200
        return json.load(r)


def test_unpacked_programs_run_a_node(tree, tmp_path):
    # The service's options, with a temporary data directory and a free loopback port in place
    # of /var/lib/norv and 127.0.0.1:8080.
    opts = service_opts(tree)
    assert option(opts, "-rpc") == "127.0.0.1:8080"
    port = free_port()
    datadir = tmp_path / "data"
    opts[opts.index("-datadir") + 1] = str(datadir)
    opts[opts.index("-rpc") + 1] = f"127.0.0.1:{port}"
    base = f"http://127.0.0.1:{port}"
    log = open(tmp_path / "norvd.log", "w+")
    proc = subprocess.Popen([os.path.join(tree, "usr/bin/norvd"), *opts], stdout=subprocess.DEVNULL,
                            stderr=log)
    try:
        def answers():
            try:
                return get_json(base, "/head")["Height"] == 0
            except OSError:
                return proc.poll() is not None
        assert wait_for(answers) and proc.poll() is None, open(log.name).read()
        assert (datadir / "miner.key").is_file()

        r = subprocess.run([os.path.join(tree, "usr/bin/norvctl"), "status", "-rpc", base],
                           capture_output=True, text=True, timeout=30)
        assert r.returncode == 0, r.stderr
        assert "Height     : 0\n" in r.stdout
        assert f"Head Hash  : {GENESIS_HASH}\n" in r.stdout

        # The unit stops the node with SIGTERM and counts on a clean exit.
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=30) == 0
        assert "received SIGTERM, shutting down" in open(log.name).read()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        log.close()
