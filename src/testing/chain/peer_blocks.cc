// The fixture for tests of blocks from outside (see peer_blocks.h).
#include "testing/chain/peer_blocks.h"

#include <memory>
#include <utility>

#include "chain/rules.h"

namespace norv::testing {

// A new miner key each time makes two blocks with the same parent, time and transactions differ,
// so they can compete as forks.
chain::BlockPtr PeerBlockTest::Build(const std::vector<chain::BlockPtr>& prefix, int64_t time,
                                     std::vector<core::Transaction> txs) {
  return std::make_shared<core::Block>(
      BuildBlock(ch().Cfg, prefix, NewKey().addr, std::move(txs), time).value());
}

// Works on its own copy of the vector, so one prefix can be extended into several branches.
std::vector<chain::BlockPtr> PeerBlockTest::Extend(std::vector<chain::BlockPtr> prefix,
                                                   chain::BlockPtr b) {
  prefix.push_back(std::move(b));
  return prefix;
}

bool PeerBlockTest::IsOrphan(const Status& s) {
  return !s.ok() && s.error().Is(chain::kStoredOrphan) &&
         s.error().message() == "stored orphan (does not extend head)";
}

// The caller picks the target bits, not the chain's rules, and the seed fills all 32 bytes of the
// parent hash.
chain::BlockPtr PeerBlockTest::Loose(uint64_t height, uint32_t bits, uint8_t seed) {
  core::Block b;
  b.Height = height;
  b.PrevHash = Bytes(32, seed);
  const auto empty_root = chain::computeMerkleFromTxs({}).value();
  b.MerkleRoot.assign(empty_root.begin(), empty_root.end());
  b.TargetBits = bits;
  EXPECT_TRUE(chain::SolveProofOfWork(b).ok());
  return std::make_shared<core::Block>(std::move(b));
}

void PeerBlockTest::FillOrphanPool(uint32_t first_bits) {
  // Counts by the pool's length, so a partly filled pool is only topped up. Seeds repeat after 256
  // blocks, but heights keep the blocks distinct: i = 256 gives seed 0 again at height 356.
  for (int i = 0; ch().OrphanPoolLen() < chain::MaxOrphans; ++i) {
    ASSERT_TRUE(IsOrphan(Accept(
        Loose(100 + static_cast<uint64_t>(i), i == 0 ? first_bits : 1, static_cast<uint8_t>(i)))));
  }
}

}  // namespace norv::testing
