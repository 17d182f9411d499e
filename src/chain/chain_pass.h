// The parallel pass of a chain check, run beside its sequential checks (see ValidateChain).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "chain/chain.h"
#include "chain/helpers.h"

namespace norv::chain {

// Builds every transaction's signing bytes, hash and sender, and verifies its signature, for all
// blocks of a chain on all cores.
//
// The transactions of all blocks, in block order, are cut into chunks, handed out in order.
// Helpers (chain/helpers.h: one per other core) take chunks until none is left. The checking thread
// asks for the transactions of the block it checks next: while one of their chunks is not done it
// takes the next chunk itself rather than wait, and sleeps only when every chunk is taken. So
// every core verifies while any chunk is left, and the sequential checks run while the helpers
// verify ahead.
//
// Only successes are remembered (a chunk at a time, under one lock of the cache), and only by a
// pass that remembers: a stored chain's check does not, since its blocks are on the chain already
// and filling the bounded memory with them would only push out what the pool put there. A failing
// signature is left unverified in PreparedTx and found again, in block order, by the sequential
// checks, so the first error reported is the one of plain sequential checks.
//
// Await is for the one checking thread that made the pass.
class Chain::ChainPass {
 public:
  // Starts the helpers. remember: the signatures that verify go into the chain's memory of them.
  ChainPass(const Chain& ch, std::span<const BlockPtr> blocks, bool remember = true);
  // Stops the helpers after their current chunk (the checks may have ended early).
  ~ChainPass();

  ChainPass(const ChainPass&) = delete;
  ChainPass& operator=(const ChainPass&) = delete;

  // The prepared transactions [begin, end) of the chain in block order, once their chunks are
  // done.
  std::span<PreparedTx> Await(size_t begin, size_t end);

 private:
  // Takes the next chunk and prepares it; false when none is left (or the pass stops).
  bool RunNextChunk();

  const Chain& ch_;
  std::vector<const core::Transaction*> txs_;
  std::vector<PreparedTx> prepared_;
  size_t chunks_ = 0;
  // done_[c] turns 1 once chunk c is prepared; the checking thread waits on it.
  std::unique_ptr<std::atomic<uint32_t>[]> done_;
  bool check_cache_ = false;
  bool remember_ = true;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  size_t ready_ = 0;                   // leading chunks the checking thread has seen done
  std::optional<HelperRuns> helpers_;  // last: waited for first
};

}  // namespace norv::chain
