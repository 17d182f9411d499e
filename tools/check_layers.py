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
    "testing": {"testing", "chain", "core", "crypto", "base"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main(src: pathlib.Path) -> int:
    bad = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc"):
            continue
        layer = path.relative_to(src).parts[0]
        if layer not in ALLOWED:
            bad.append(f"{path}: unknown layer {layer!r}")
            continue
        allowed = set(ALLOWED[layer])
        if path.name.endswith("_test.cc"):
            allowed.add("testing")  # tests may use the shared fixtures
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1).split("/")[0]
            if "/" not in m.group(1) or target not in allowed:
                bad.append(f"{path}:{number}: {layer} may not include \"{m.group(1)}\"")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")))
