#!/usr/bin/env bash
# Load test of the node's HTTP interface: wrk against /status, /head and /blocks of a node holding a
# few hundred blocks, beside the same wrk run against a static file served by nginx on this machine
# (the practical ceiling). Prints requests per second and the ratio to nginx.
#
# Usage: bench/http_load.sh [blocks] [seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
blocks=${1:-300}
secs=${2:-10}
conns=${3:-64}
norvd=${NORVD:-build/release/src/norvd}
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "http_load: $tool missing (scripts/install-deps --bench)" >&2; exit 1; }
done
[[ -x "$norvd" ]] || { echo "http_load: $norvd missing (make bench builds it)" >&2; exit 1; }

work=$(mktemp -d)
node_pid=""
nginx_pid=""
cleanup() {
  [[ -n "$node_pid" ]] && kill "$node_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

make_datadir=${MAKE_DATADIR:-build/release/bench/make_datadir}
echo "http_load: building a chain of $blocks blocks..." >&2
"$make_datadir" "$work/data" "$blocks" >&2
node_port=$(free_port)
"$norvd" -datadir "$work/data" -rpc "127.0.0.1:$node_port" 2>"$work/node.log" &
node_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$node_port/health" >/dev/null && break; sleep 0.1; done

# The ceiling: nginx serving a file the size of a /status answer.
nginx_port=$(free_port)
mkdir -p "$work/www" "$work/nginx"
curl -sf "http://127.0.0.1:$node_port/status" >"$work/www/status.json"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/status.json" >/dev/null && break; sleep 0.1; done

rate() { wrk -t2 -c"$conns" -d"${secs}s" "$1" | awk '/Requests\/sec/ {print $2}'; }

ceiling=$(rate "http://127.0.0.1:$nginx_port/status.json")
printf '%-24s %12s %8s\n' target "req/s" "ratio"
printf '%-24s %12.0f %8s\n' "nginx static file" "$ceiling" "1.00"
for path in /status /head "/blocks"; do
  r=$(rate "http://127.0.0.1:$node_port$path")
  printf '%-24s %12.0f %8.2f\n' "norvd $path" "$r" "$(python3 -c "print($r / $ceiling)")"
done
