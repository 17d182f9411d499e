#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a layer it may not depend on, or when
src/CMakeLists.txt links a layer's library or its tests against one.

The arrows are those of doc/architecture.md; every project include is written from src/
("chain/mempool.h"), so the first path component names the layer.
"""
import pathlib
import re
import sys

ALLOWED = {
    "base": {"base"},
    "crypto": {"crypto", "base"},
    "core": {"core", "crypto", "base"},
    "chain": {"chain", "core", "crypto", "base"},
    "http": {"http", "base"},
    "norvd": {"norvd", "chain", "http", "core", "crypto", "base"},
    "norvctl": {"norvctl", "http", "core", "crypto", "base"},
    # The test library, one part per level (src/testing, src/testing/<part>).
    "testing": {"testing", "base"},
    "testing/core": {"testing/core", "testing", "core", "crypto", "base"},
    "testing/chain": {"testing/chain", "testing/core", "testing", "chain", "core", "crypto", "base"},
    "testing/http": {"testing/http", "testing", "http", "base"},
}
# The parts of the test library that the tests of each layer may use.
TEST_PARTS = {
    "base": {"testing"},
    "crypto": {"testing"},
    "core": {"testing", "testing/core"},
    "chain": {"testing", "testing/core", "testing/chain"},
    "http": {"testing", "testing/http"},
    "norvd": {"testing", "testing/core", "testing/chain", "testing/http"},
    "norvctl": {"testing", "testing/core", "testing/http"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
LAYER_CALL = re.compile(r"^norv_layer\((\w+)([^)]*)\)", re.M)


def layer_of(parts) -> str:
    """The layer of a path under src/: its first folder, or testing/<part> in the test library."""
    if parts[0] == "testing" and len(parts) > 2:
        return "testing/" + parts[1]
    return parts[0]


def check_links(cmake: pathlib.Path) -> list:
    """norv_layer(<layer> DEPS ... TEST_DEPS ...): every norv_* library named must be allowed, so
    a layer cannot reach another through the link line either (norv_testing_core is the part
    testing/core)."""
    bad = []
    for m in LAYER_CALL.finditer(cmake.read_text()):
        layer, words = m.group(1), m.group(2).split()
        section = None
        for word in words:
            if word in ("DEPS", "TEST_DEPS"):
                section = word
                continue
            if not word.startswith("norv_"):
                continue
            target = word[len("norv_"):].replace("testing_", "testing/", 1)
            allowed = set(ALLOWED.get(layer, set()))
            if section == "TEST_DEPS":
                allowed |= TEST_PARTS.get(layer, set())
            if target not in allowed:
                bad.append(f"{cmake}: {layer} may not link {word}")
    return bad


def main(src: pathlib.Path) -> int:
    bad = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc"):
            continue
        layer = layer_of(path.relative_to(src).parts)
        if layer not in ALLOWED:
            bad.append(f"{path}: unknown layer {layer!r}")
            continue
        allowed = set(ALLOWED[layer])
        if path.name.endswith("_test.cc"):
            allowed |= TEST_PARTS.get(layer, set())
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = layer_of(m.group(1).split("/"))
            if "/" not in m.group(1) or target not in allowed:
                bad.append(f"{path}:{number}: {layer} may not include \"{m.group(1)}\"")
    if (src / "CMakeLists.txt").exists():
        bad += check_links(src / "CMakeLists.txt")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")))
