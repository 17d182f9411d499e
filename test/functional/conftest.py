import pytest

from norvtest import FakeNode, Node


@pytest.fixture
def node():
    n = Node()
    yield n
    n.stop()


@pytest.fixture
def make_node():
    started = []

    def make(*args, **kwargs):
        n = Node(*args, **kwargs)
        started.append(n)
        return n

    yield make
    for n in started:
        n.stop()


@pytest.fixture
def fake():
    f = FakeNode()
    yield f
    f.close()


@pytest.fixture
def make_fake():
    """FakeNode(...) that is closed when the test ends."""
    made = []

    def make(*args, **kwargs):
        made.append(FakeNode(*args, **kwargs))
        return made[-1]

    yield make
    for f in made:
        f.close()
