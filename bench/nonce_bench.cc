// Nonce-search kernels: header hashes per second for each kernel this CPU runs, on one core and on
// every core at once, beside OpenSSL hashing the same header one nonce at a time (from a saved
// state of its first 64 bytes, as the portable kernel does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "crypto/nonce_search.h"
#include "crypto/sha256.h"

namespace norv::crypto {
namespace {

// A block header's shape: 134 bytes with the nonce at offset 94.
constexpr size_t kHeaderSize = 134;
constexpr size_t kNonceAt = 94;

std::vector<uint8_t> Header() {
  std::mt19937_64 rng(1);
  std::vector<uint8_t> h(kHeaderSize);
  for (auto& b : h) b = static_cast<uint8_t>(rng());
  return h;
}

int AllCores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Each thread scans its own nonces for a target no nonce of the range meets, so every nonce is
// hashed.
void BM_NonceKernel(benchmark::State& state, NonceKernel kernel) {
  static const std::vector<uint8_t> header = Header();
  NonceSearch search(header, kNonceAt, kernel);
  constexpr uint64_t kBatch = 1 << 16;
  uint64_t first = static_cast<uint64_t>(state.thread_index()) << 48;
  uint64_t hashed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(search.Find(first, kBatch, 64));
    first += kBatch;
    hashed += kBatch;
  }
  state.counters["hashes_per_s"] =
      benchmark::Counter(static_cast<double>(hashed), benchmark::Counter::kIsRate);
}

// OpenSSL: copy the saved state of the first 64 bytes, absorb the 70-byte tail with the nonce
// written in, finish, test the first byte.
void BM_OpenSslHeaderHash(benchmark::State& state) {
  const std::vector<uint8_t> header = Header();
  Sha256Stream prefix;
  prefix.Update(std::span(header.data(), 64));
  std::vector<uint8_t> tail(header.begin() + 64, header.end());
  uint64_t nonce = static_cast<uint64_t>(state.thread_index()) << 48;
  uint64_t hits = 0;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i)
      tail[kNonceAt - 64 + i] = static_cast<uint8_t>(nonce >> (56 - 8 * i));
    ++nonce;
    Sha256Stream s = prefix;
    s.Update(tail);
    hits += s.Final()[0] == 0 ? 1 : 0;
  }
  benchmark::DoNotOptimize(hits);
  state.counters["hashes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void RegisterAll() {
  auto threads = [](benchmark::internal::Benchmark* b) {
    b->Threads(1);
    if (AllCores() > 1) b->Threads(AllCores());
    b->UseRealTime();
  };
  threads(benchmark::RegisterBenchmark("BM_OpenSslHeaderHash", BM_OpenSslHeaderHash));
  for (NonceKernel k : SupportedNonceKernels()) {
    std::string name = "BM_NonceKernel/" + std::string(NonceKernelName(k));
    threads(benchmark::RegisterBenchmark(name.c_str(), BM_NonceKernel, k));
  }
  std::fprintf(stderr, "fastest nonce kernel: %s\n",
               std::string(NonceKernelName(FastestNonceKernel())).c_str());
}

}  // namespace
}  // namespace norv::crypto

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  norv::crypto::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
