"""A scripted peer for the process-level tests: a small HTTP server on one or more loopback
addresses whose answers the test sets per path, and which records what it was asked."""
import http.server
import json
import selectors
import socketserver
import threading
import urllib.parse

from norvtest import GENESIS_HASH, wait_for


NETWORK_OK = (200, json.dumps({"genesis_hash": GENESIS_HASH, "height": 0, "network_id": "norv-testnet-1"}))


class FakePeer:
    """Serves `routes`: path -> (status, body[, headers]) or a function(request, host, body) that
    returns one (or None after writing its own answer). Unknown paths answer 404. `hosts` are loopback addresses that all listen on one port."""

    def __init__(self, routes=None, hosts=("127.0.0.1",)):
        self.routes = dict(routes or {})
        self.requests = []  # (host, method, path with query, body)
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, method):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                host = self.server.server_address[0]
                with outer.lock:
                    outer.requests.append((host, method, self.path, body))
                route = outer.routes.get(urllib.parse.urlsplit(self.path).path)
                if route is None:
                    route = (404, "404 page not found\n")
                elif callable(route):
                    route = route(self, host, body)
                    if route is None:
                        return  # the function wrote its answer itself
                status, text, headers = (*route, {})[:3]
                data = text.encode() if isinstance(text, str) else text
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self.answer("GET")

            def do_POST(self):
                self.answer("POST")

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            request_queue_size = 128

            def server_bind(self):
                # The plain socket bind: HTTPServer's own looks up a host name for every address.
                socketserver.TCPServer.server_bind(self)
                self.server_name, self.server_port = self.server_address[:2]

        self.servers = [Server((hosts[0], 0), Handler)]
        self.port = self.servers[0].server_address[1]
        self.servers += [Server((h, self.port), Handler) for h in hosts[1:]]
        self.bases = [f"http://{h}:{self.port}" for h in hosts]
        self.base = self.bases[0]
        self.stopped = False
        self.selector = selectors.DefaultSelector()
        for s in self.servers:
            self.selector.register(s, selectors.EVENT_READ)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopped:
            for key, _ in self.selector.select(0.1):
                key.fileobj._handle_request_noblock()

    def asked(self, path_prefix, method=None):
        with self.lock:
            return [r for r in self.requests if r[2].startswith(path_prefix) and (method is None or r[1] == method)]

    def close(self):
        self.stopped = True
        self.thread.join()
        for s in self.servers:
            s.server_close()
