"""The explorer's routes: the redirect, the page itself, and what lies beneath it."""
import re

import pytest

TEXT = "text/plain; charset=utf-8"
HTML = "text/html; charset=utf-8"


@pytest.mark.parametrize("method,target,body", [
    ("GET", "/explorer", b'<a href="/explorer/">Moved Permanently</a>.\n\n'),
    ("GET", "/explorer?x=1", b'<a href="/explorer/">Moved Permanently</a>.\n\n'),
    ("HEAD", "/explorer?x=1", b""),
    ("POST", "/explorer?x=1&y=%2F", b""),
])
def test_redirect_drops_the_query(node, method, target, body):
    s, h, b = node.request(method, target)
    assert (s, h["location"], b) == (301, "/explorer/", body)
    if method in ("GET", "HEAD"):
        assert h["content-type"] == HTML


def test_page_is_one_uncached_self_contained_document(node):
    s, h, page = node.request("GET", "/explorer/?q=1")
    assert s == 200
    assert (h["content-type"], h["cache-control"]) == (HTML, "no-store")
    html = page.decode()
    assert html.startswith("<!DOCTYPE html>") and html.rstrip().endswith("</html>")
    # Style and script are inline; nothing is loaded from anywhere else.
    assert "<style>" in html and "<script>" in html
    assert not re.search(r"<script[^>]+src=|<link[^>]+stylesheet|@import|url\(|https?:|//[a-z]", html)
    markup = re.sub(r"<(script|style)>.*?</\1>", "", html, flags=re.S)
    for ref in re.findall(r"""\s(?:src|href|action)\s*=\s*["']?([^"'\s>]*)""", markup):
        assert ref.startswith(("#", "data:")), ref
    for text in ("Norv Explorer", "Connecting...", "Norv Network", "Node online",
                 "Search block height, transaction hash, or address", "Search Norv explorer",
                 "Loading blockchain...", "Updates automatically", "Norv Testnet Explorer"):
        assert text in html, text


@pytest.mark.parametrize("method", ["POST", "HEAD", "PUT", "DELETE"])
def test_page_answers_get_only(node, method):
    s, h, b = node.request(method, "/explorer/")
    assert (s, h["allow"], h["content-type"], h["x-content-type-options"]) == (405, "GET", TEXT, "nosniff")
    assert b == (b"" if method == "HEAD" else b"method not allowed\n")


@pytest.mark.parametrize("method,target", [
    ("GET", "/explorer/index.html"),
    ("GET", "/explorer/explorer.js"),
    ("POST", "/explorer/a/b?c=d"),
    ("GET", "/explorer//"),
])
def test_nothing_beneath_the_page(node, method, target):
    s, h, b = node.request(method, target)
    assert (s, b, h["content-type"]) == (404, b"404 page not found\n", TEXT)
