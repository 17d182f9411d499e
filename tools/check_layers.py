#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a layer it may not depend on.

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


def layer_of(parts) -> str:
    """The layer of a path under src/: its first folder, or testing/<part> in the test library."""
    if parts[0] == "testing" and len(parts) > 2:
        return "testing/" + parts[1]
    return parts[0]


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
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")))
