#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the `fuzz` preset: address and undefined-behaviour
# sanitizers) and runs each named target (default: all) for the given number of seconds (default
# 60) on its corpus under test/fuzz/corpus/<target>. New inputs found go to build/fuzz/new/<target>;
# `MERGE=1` folds them into the kept corpus afterwards (only inputs that add coverage).
#   test/fuzz/run.sh 300 http_fuzz peer_fuzz
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decode_fuzz http_fuzz peer_fuzz wallet_fuzz)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${JOBS:-2}" --target "${targets[@]}"
for t in "${targets[@]}"; do
  kept=test/fuzz/corpus/$t
  new=build/fuzz/new/$t
  mkdir -p "$kept" "$new"
  echo "== $t for ${secs}s"
  # Leak checks stay off: the targets keep their server and chain for the whole run on purpose.
  ASAN_OPTIONS=detect_leaks=0 "build/fuzz/test/fuzz/$t" -max_total_time="$secs" -max_len=8192 \
    -timeout=10 -print_final_stats=1 "$new" "$kept" 2>&1 | tail -n 40
  if [ "${MERGE:-0}" = 1 ]; then
    ASAN_OPTIONS=detect_leaks=0 "build/fuzz/test/fuzz/$t" -merge=1 "$kept" "$new" 2>&1 | tail -n 2
  fi
done
