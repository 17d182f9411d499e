"""The scripted peer is norvtest.FakeNode; this name stays only for the browser suite, which
imports it from here until it takes it from norvtest."""
from norvtest import NETWORK_OK, FakeNode as FakePeer, wait_for  # noqa: F401
