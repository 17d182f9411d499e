"""The help document at /help.json and /help."""
import json

EXAMPLE_ADDR = "8a3f0c2d9e41b7a65c08d2f1e9b3a47c60d5e218"

# The document as written down for users, with BASE standing for the base URL.
HELP_TEXT = """Norv RPC Help
Endpoints for running a Norv node, syncing peers, mining blocks, and submitting transactions.

Base URL: BASE

GET /health
  Health check
  curl "BASE/health"

GET /whoami
  Who am I (peer base URL)
  curl "BASE/whoami"

GET /head
  Head block
  curl "BASE/head"

GET /block?height=N
  Get block by height
  - Height starts at 0 (genesis).
  curl "BASE/block?height=0"

GET /balance?addr=ADDRESS
  Balance and nonce
  - Address is 40-char hex.
  curl "BASE/balance?addr=8a3f0c2d9e41b7a65c08d2f1e9b3a47c60d5e218"

GET /peers
  List known peers
  curl "BASE/peers"

GET /addr
  Peer discovery list
  curl "BASE/addr"

POST /addPeer
  Add a peer and start syncing
  - Peer can be '127.0.0.1:8081' or 'http://127.0.0.1:8081'.
  curl -X POST "BASE/addPeer" -H "Content-Type: application/json" -d '{"peer":"http://127.0.0.1:8081"}'

POST /submitBlock
  Submit a block (used by syncing and broadcasts)
  - Accepts a full block JSON object.
  - Returns 200 if accepted, 202 if stored as orphan.

POST /submitTx
  Submit a transaction (mempool)
  - Accepts a signed transaction JSON object.
  - Signature is verified before it enters the mempool.

POST /mine
  Mine one block now
  - This mines 1 block immediately using the node's miner address.
  curl -X POST "BASE/mine"

GET /help
  Help (text)
  curl "BASE/help"

GET /help.json
  Help (json)
  curl "BASE/help.json"

"""


def expected_commands(base):
    def entry(name, method, path, notes=(), curl=None):
        e = [("name", name), ("method", method), ("path", path)]
        if notes:
            e.append(("notes", list(notes)))
        if curl:
            e.append(("curl", [curl.replace("BASE", base)]))
        return e

    return [
        entry("Health check", "GET", "/health", curl='curl "BASE/health"'),
        entry("Who am I (peer base URL)", "GET", "/whoami", curl='curl "BASE/whoami"'),
        entry("Head block", "GET", "/head", curl='curl "BASE/head"'),
        entry("Get block by height", "GET", "/block?height=N", ["Height starts at 0 (genesis)."],
              'curl "BASE/block?height=0"'),
        entry("Balance and nonce", "GET", "/balance?addr=ADDRESS", ["Address is 40-char hex."],
              f'curl "BASE/balance?addr={EXAMPLE_ADDR}"'),
        entry("List known peers", "GET", "/peers", curl='curl "BASE/peers"'),
        entry("Peer discovery list", "GET", "/addr", curl='curl "BASE/addr"'),
        entry("Add a peer and start syncing", "POST", "/addPeer",
              ["Peer can be '127.0.0.1:8081' or 'http://127.0.0.1:8081'."],
              'curl -X POST "BASE/addPeer" -H "Content-Type: application/json" '
              "-d '{\"peer\":\"http://127.0.0.1:8081\"}'"),
        entry("Submit a block (used by syncing and broadcasts)", "POST", "/submitBlock",
              ["Accepts a full block JSON object.", "Returns 200 if accepted, 202 if stored as orphan."]),
        entry("Submit a transaction (mempool)", "POST", "/submitTx",
              ["Accepts a signed transaction JSON object.",
               "Signature is verified before it enters the mempool."]),
        entry("Mine one block now", "POST", "/mine",
              ["This mines 1 block immediately using the node's miner address."],
              'curl -X POST "BASE/mine"'),
        entry("Help (text)", "GET", "/help", curl='curl "BASE/help"'),
        entry("Help (json)", "GET", "/help.json", curl='curl "BASE/help.json"'),
    ]


def check_help(node, base):
    for method in ("GET", "POST"):
        s, h, body = node.request(method, "/help.json?x=1")
        assert (s, h["content-type"]) == (200, "application/json")
        assert body.endswith(b"\n") and body.count(b"\n") == 1  # compact, one line
        doc = json.loads(body, object_pairs_hook=list)
        assert [k for k, _ in doc] == ["title", "description", "base_url_hint", "commands"]
        assert doc[:3] == [("title", "Norv RPC Help"),
                           ("description", "Endpoints for running a Norv node, syncing peers, mining "
                                           "blocks, and submitting transactions."),
                           ("base_url_hint", base)]
        assert doc[3][1] == expected_commands(base)

        s, h, body = node.request(method, "/help")
        assert (s, h["content-type"]) == (200, "text/plain; charset=utf-8")
        assert body.decode() == HELP_TEXT.replace("BASE", base)


def test_default_base_whatever_the_listen_address(node):
    check_help(node, "http://127.0.0.1:8080")
    # Entries 9 and 10 carry no example; entries without notes carry no "notes" key at all.
    commands = node.get_json("/help.json")["commands"]
    assert [i for i, c in enumerate(commands, 1) if "curl" not in c] == [9, 10]
    assert [i for i, c in enumerate(commands, 1) if "notes" in c] == [4, 5, 8, 9, 10, 11]


def test_advertised_base(make_node):
    node = make_node("-advertise", " 127.0.0.2:9999// ")
    check_help(node, "http://127.0.0.2:9999")
