# Sourced (from the repository root) by the load scripts that run one node per round: a scratch
# directory $work and the node started in it, both gone when the script exits. The sourcing script
# sets $name (which starts its error messages) and $norvd first.

# require_built FILE...: each must be an executable that `make bench` builds, and curl must be there.
require_built() {
  local f
  for f in "$@"; do
    [[ -x "$f" ]] || { echo "$name: $f missing (make bench builds it)" >&2; exit 1; }
  done
  command -v curl >/dev/null || { echo "$name: curl missing" >&2; exit 1; }
}

work=$(mktemp -d)
node_pid=""
cleanup() {
  [[ -n "$node_pid" ]] && kill "$node_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_node: a node on a fresh copy of $work/pristine ($work/data) at 127.0.0.1:$port, a free
# port, with its log in $work/node.log; returns once /health answers (or after about 10 s).
start_node() {
  rm -rf "$work/data"
  cp -r "$work/pristine" "$work/data"
  port=$(free_port)
  "$norvd" -datadir "$work/data" -rpc "127.0.0.1:$port" 2>"$work/node.log" &
  node_pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
}

# stop_node: ends the node of start_node and waits for it.
stop_node() {
  kill "$node_pid"
  wait "$node_pid" 2>/dev/null || true
  node_pid=""
}
