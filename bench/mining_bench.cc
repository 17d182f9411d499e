// Proof-of-work benchmarks: the per-attempt header hash of the nonce search on one core, and the
// whole search on all cores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <span>
#include <thread>

#include "base/bytes.h"
#include "chain/chain.h"
#include "chain/params.h"
#include "chain/rules.h"
#include "core/types.h"
#include "crypto/sha256.h"

namespace norv {
namespace {

// A block header of the usual shape: a 40-character miner address, so 134 header bytes with the
// nonce at offset 94.
core::Block FixedHeader(uint32_t bits) {
  core::Block b;
  b.Height = 1234;
  b.Miner = "3f1c9a7e0b5d2468ace013579bdf2468ace01357";
  b.PrevHash = Bytes(32, 0x11);
  b.TimeUTC = chain::kGenesisTime + 3600;
  b.TargetBits = bits;
  b.MerkleRoot = Bytes(32, 0x22);
  return b;
}

// One attempt of the nonce search as the miner makes it: copy the saved state of the first 64
// header bytes, absorb the 70-byte tail with the nonce written in, finish, test the target. Run on
// one thread and on every core at once (each thread its own nonces): the latter is the ceiling for
// the all-core search below.
void BM_HeaderHashPrefixState(benchmark::State& state) {
  core::Block b = FixedHeader(20);
  const Bytes header = b.HeaderBytes().value();
  const size_t nonce_at = core::NonceOffset(b.Miner.size());
  if (header.size() != 134 || nonce_at != 94) {
    state.SkipWithError("unexpected header layout");
    return;
  }
  crypto::Sha256Stream prefix;
  prefix.Update(std::span(header.data(), 64));
  Bytes tail(header.begin() + 64, header.end());
  const size_t nonce_in_tail = nonce_at - 64;

  uint64_t nonce = static_cast<uint64_t>(state.thread_index()) << 40;
  const uint64_t first_nonce = nonce;
  uint64_t hits = 0;
  crypto::Digest last{};
  for (auto _ : state) {
    StoreBE64(tail.data() + nonce_in_tail, nonce++);
    crypto::Sha256Stream s = prefix;
    s.Update(tail);
    last = s.Final();
    hits += chain::HasLeadingZeroBits(last, b.TargetBits) ? 1 : 0;
  }
  benchmark::DoNotOptimize(hits);

  // The loop hashed what the block's own hash function hashes.
  if (nonce > first_nonce) {
    b.Nonce = nonce - 1;
    if (b.ComputeHash().value() != last) state.SkipWithError("prefix-state hash differs");
  }
  state.counters["hashes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeaderHashPrefixState)
    ->Apply([](benchmark::internal::Benchmark* b) {
      b->Threads(1);
      if (std::thread::hardware_concurrency() > 1)
        b->Threads(int(std::thread::hardware_concurrency()));
    })
    ->UseRealTime();

// For comparison: the same attempt hashing the whole header in one call.
void BM_HeaderHashOneShot(benchmark::State& state) {
  core::Block b = FixedHeader(20);
  Bytes header = b.HeaderBytes().value();
  const size_t nonce_at = core::NonceOffset(b.Miner.size());
  uint64_t nonce = 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    StoreBE64(header.data() + nonce_at, nonce++);
    hits += chain::HasLeadingZeroBits(crypto::Sha256(header), b.TargetBits) ? 1 : 0;
  }
  benchmark::DoNotOptimize(hits);
  state.counters["hashes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeaderHashOneShot);

// SolveProofOfWork on all cores at range(0) target bits. Each solve of nonce N stands for N + 1
// attempts (what a one-by-one search would have hashed), so hashes_per_s is the effective rate:
// work a thread does past the winning nonce and the threads' start and stop count against it.
void BM_SolveProofOfWork(benchmark::State& state) {
  core::Block b = FixedHeader(static_cast<uint32_t>(state.range(0)));
  uint64_t attempts = 0;
  uint64_t solves = 0;
  for (auto _ : state) {
    StoreBE64(b.MerkleRoot.data(), solves++);  // a different header for every solve
    Status s = chain::SolveProofOfWork(b);
    if (!s.ok()) {
      state.SkipWithError(s.error().message().c_str());
      break;
    }
    attempts += b.Nonce + 1;
  }
  if (!chain::HasLeadingZeroBits(b.Hash, b.TargetBits)) state.SkipWithError("target not met");
  state.counters["hashes_per_s"] =
      benchmark::Counter(static_cast<double>(attempts), benchmark::Counter::kIsRate);
  state.counters["threads"] = std::max(1u, std::thread::hardware_concurrency());
}
BENCHMARK(BM_SolveProofOfWork)->Arg(20)->ArgName("bits")->UseRealTime()->MinTime(5.0);

}  // namespace
}  // namespace norv

BENCHMARK_MAIN();
