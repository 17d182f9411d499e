"""Fixtures of the functional suites: nodes and fake nodes that end with the test, and a
document with its digest."""
import hashlib

import pytest

from norvtest import FakeNode, Node


def _made(make, end):
    """A fixture body: yields make(...) for the test, and ends each one made afterwards."""
    made = []

    def create(*args, **kwargs):
        made.append(make(*args, **kwargs))
        return made[-1]

    yield create
    for m in made:
        end(m)


@pytest.fixture
def make_node():
    yield from _made(Node, Node.stop)


@pytest.fixture
def node(make_node):
    return make_node()


@pytest.fixture
def make_fake():
    yield from _made(FakeNode, FakeNode.close)


@pytest.fixture
def fake(make_fake):
    return make_fake()


@pytest.fixture
def doc(tmp_path):
    """A small file and the hex SHA-256 of its bytes."""
    f = tmp_path / "doc.txt"
    f.write_text("the document")
    return f, hashlib.sha256(b"the document").hexdigest()
