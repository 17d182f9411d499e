"""/metrics read with the Prometheus client library's own parser, its counters moving with the work
a node does."""
from prometheus_client.parser import text_string_to_metric_families

from norvtest import Key, Node, build_block, transfer, wait_for


def scrape(node):
    s, h, b = node.request("GET", "/metrics")
    assert s == 200 and h["content-type"] == "text/plain; version=0.0.4; charset=utf-8"
    samples = {}
    families = {}
    for family in text_string_to_metric_families(b.decode()):
        families[family.name] = family.type
        for sample in family.samples:
            samples[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
    return families, samples


def value(samples, name, **labels):
    return samples.get((name, tuple(sorted(labels.items()))), 0)


def test_metrics_parse_and_follow_the_work_done(node):
    families, before = scrape(node)
    assert families["norv_blocks_mined"] == "counter"  # the parser drops _total from family names
    assert families["norv_http_request_duration_seconds"] == "histogram"
    assert families["norv_chain_height"] == "gauge"
    assert value(before, "norv_chain_height") == 0
    assert value(before, "norv_process_resident_memory_bytes") > 0
    assert value(before, "norv_process_open_fds") > 0
    assert value(before, "norv_process_cpu_seconds_total") > 0

    miner = Key.from_file(node.datadir + "/miner.key")
    node.mine()
    tip = node.mine()
    good = transfer(miner, Key().addr, 5, nonce=1)
    assert node.post("/submitTx", good)[0] == 200
    assert node.post("/submitTx", good)[2] == b"duplicate tx\n"
    assert node.post("/submitTx", transfer(miner, Key().addr, 5, fee=999, nonce=2))[0] == 400
    assert node.post("/submitTx", "{")[0] == 400
    assert node.post("/submitBlock", "[")[0] == 400

    families, after = scrape(node)
    head = node.get_json("/head")
    assert value(after, "norv_chain_height") == 2 == tip["height"]
    assert value(after, "norv_chain_head_time_seconds") == head["TimeUTC"]
    assert value(after, "norv_chain_target_bits") == head["TargetBits"]
    assert value(after, "norv_mempool_transactions") == 1
    assert value(after, "norv_blocks_mined_total") == 2
    assert value(after, "norv_txs_accepted_total", source="submitted") == 1
    for reason in ("duplicate", "fee_too_low", "malformed"):
        assert value(after, "norv_txs_refused_total", reason=reason) == 1, reason
    assert value(after, "norv_blocks_refused_total", reason="malformed") == 1
    assert value(after, "norv_http_requests_total", route="/submitTx", code="2xx") == 1
    assert value(after, "norv_http_requests_total", route="/submitTx", code="4xx") == 3
    assert value(after, "norv_http_requests_total", route="/metrics", code="2xx") == 1
    assert value(after, "norv_http_request_duration_seconds_count", route="/mine") == 2
    assert value(after, "norv_http_received_bytes_total") > value(before, "norv_http_received_bytes_total")
    assert value(after, "norv_http_sent_bytes_total") > value(before, "norv_http_sent_bytes_total")
    assert value(after, "norv_reorganisations_total") == 0
    assert value(after, "norv_peers", state="usable") == 0


def test_blocks_from_a_peer_and_its_book_are_counted():
    ahead, behind = Node(), None
    try:
        for _ in range(3):
            ahead.mine()
        # A side block at height 1 first, so that the peer's chain replaces it: a reorganisation.
        behind = Node()
        genesis = behind.get_json("/block?height=0")
        side = build_block(genesis, Key().addr)
        assert behind.post("/submitBlock", side)[0] == 200
        assert behind.post("/submitBlock", side)[2] == b'{"duplicate":true,"ok":true}\n'
        assert behind.post("/addPeer", {"peer": ahead.base})[0] == 200
        assert wait_for(lambda: behind.get_json("/head")["Height"] == 3, timeout=20)
        _, m = scrape(behind)
        assert value(m, "norv_chain_height") == 3
        assert value(m, "norv_blocks_accepted_total") >= 2
        assert value(m, "norv_blocks_duplicate_total") == 1
        assert value(m, "norv_block_acceptance_duration_seconds_count") >= 3
        assert value(m, "norv_reorganisations_total") == 1
        assert value(m, "norv_reorganisation_depth_blocks_sum") == 1
        assert value(m, "norv_peers", state="usable") == 1
        assert value(m, "norv_sync_tasks") == 1
        assert value(m, "norv_client_requests_total") > 0
        assert value(m, "norv_client_received_bytes_total") > 0
    finally:
        for n in (behind, ahead):
            if n:
                n.stop()
