#!/usr/bin/env bash
# Builds the decoding fuzz target with clang's libFuzzer (address and undefined-behaviour
# sanitizers) and runs it for the given number of seconds (default 60).
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-60}
out=build/fuzz
mkdir -p "$out/corpus"
srcs=$(ls src/base/*.cc src/crypto/*.cc src/core/*.cc src/chain/state.cc | grep -v _test.cc)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc \
  test/fuzz/decode_fuzz.cc $srcs -o "$out/decode_fuzz" \
  $(pkg-config --cflags --libs libsodium simdjson fmt) -lcrypto
"$out/decode_fuzz" -max_total_time="$secs" -max_len=4096 "$out/corpus"
