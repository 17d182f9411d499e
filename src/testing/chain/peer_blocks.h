// A fixture for tests of blocks from outside (acceptance, the orphan pool, the fork choice): blocks
// built on any prefix, blocks on made-up parents, and acceptance with its outcome read by kind.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "chain/chain.h"
#include "chain/params.h"
#include "core/types.h"
#include "testing/chain/chain_fixture.h"

namespace norv::testing {

class PeerBlockTest : public ChainTest {
 protected:
  // A block on prefix.back() (prefix = genesis .. parent), mined by a new key.
  chain::BlockPtr Build(const std::vector<chain::BlockPtr>& prefix, int64_t time,
                        std::vector<core::Transaction> txs = {});
  static std::vector<chain::BlockPtr> Extend(std::vector<chain::BlockPtr> prefix,
                                             chain::BlockPtr b);
  Status Accept(const chain::BlockPtr& b) { return ch().AcceptBlockFromPeer(b); }
  // True when s is the outcome "stored as orphan", by kind and text.
  static bool IsOrphan(const Status& s);
  // The main chain's genesis block alone, as a prefix.
  std::vector<chain::BlockPtr> genesis() { return {ch().BlocksSnapshot()[0]}; }
  // A block with a real proof of work on a made-up parent.
  static chain::BlockPtr Loose(uint64_t height, uint32_t bits, uint8_t seed);
  // Fills the orphan pool with one-bit blocks on made-up parents, the first one of `first_bits`.
  void FillOrphanPool(uint32_t first_bits = 1);

  const int64_t t0 = chain::kGenesisTime;
};

}  // namespace norv::testing
