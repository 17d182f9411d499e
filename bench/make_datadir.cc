// Builds a node data directory holding a chain of N mined blocks stamped 60 seconds apart and
// ending now, for load tests that need a node with history (mining that many blocks through a
// running node would raise the difficulty every ten blocks).
//
// Usage: make_datadir DIR N [SPACING [TXS]]
//
// SPACING (seconds, default 60) sets the blocks' time apart; blocks closer than the block time
// raise the difficulty one bit at each retarget, which is how a load script gets a chain whose next
// block needs a given number of bits. With TXS, blocks 4 to N each carry TXS transfers from 50
// funded senders (blocks 2 and 3 fund them); without it every block from 2 on carries one transfer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "testing/chain/chain_fixture.h"

int main(int argc, char** argv) {
  using namespace norv;  // NOLINT
  namespace fixture = norv::testing;
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s DIR BLOCKS [SPACING [TXS_PER_BLOCK]]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const long n = std::strtol(argv[2], nullptr, 10);
  const long spacing = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 60;
  const long per_block = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 0;
  const int64_t now = UnixSeconds(std::chrono::system_clock::now());
  fixture::ManualClock manual(now - spacing * (n + 1));
  auto opened = chain::NewChain(fixture::NodeConfig(dir), manual.AsClock());
  if (!opened.ok()) {
    std::fprintf(stderr, "make_datadir: %s\n", opened.error().message().c_str());
    return 1;
  }
  chain::Chain& ch = **opened;
  const fixture::TestKey miner = fixture::NewKey();
  const fixture::TestKey user = fixture::NewKey();
  std::vector<fixture::TestKey> senders;  // enough that no sender has more than 25 pending
  if (per_block > 0) {
    for (int k = 0; k < 50; ++k) senders.push_back(fixture::NewKey());
  }
  for (long i = 1; i <= n; ++i) {
    manual.Advance(std::chrono::seconds(spacing));
    std::vector<core::Transaction> txs;
    if (per_block == 0 && i > 1) {  // a transfer per block, so the block list shows transactions
      txs.push_back(fixture::SignTransfer(miner, user.addr, 1000, 1000, ch.Nonce(miner.addr) + 1,
                                          manual.Unix())
                        .value());
    } else if (per_block > 0 && (i == 2 || i == 3)) {  // fund the senders, 25 per block
      for (size_t k = (i == 2 ? 0 : 25); k < senders.size() && k < (i == 2 ? 25u : 50u); ++k) {
        txs.push_back(fixture::SignTransfer(miner, senders[k].addr, 10'000'000, 1000,
                                            ch.Nonce(miner.addr) + 1 + txs.size(), manual.Unix())
                          .value());
      }
    } else if (per_block > 0 && i > 3) {  // per_block transfers, one per sender in turn
      for (long k = 0; k < per_block; ++k) {
        const auto& from = senders[static_cast<size_t>(k) % senders.size()];
        uint64_t pending = static_cast<uint64_t>(k) / senders.size();
        txs.push_back(fixture::SignTransfer(from, user.addr, 1, 1000,
                                            ch.Nonce(from.addr) + 1 + pending, manual.Unix())
                          .value());
      }
    }
    for (auto& tx : txs) {
      if (auto s = ch.SubmitTx(std::move(tx)); !s.ok()) {
        std::fprintf(stderr, "make_datadir: %s\n", s.error().message().c_str());
        return 1;
      }
    }
    if (auto b = ch.MineOneBlock(miner.addr); !b.ok()) {
      std::fprintf(stderr, "make_datadir: %s\n", b.error().message().c_str());
      return 1;
    }
  }
  std::printf("%s: %lu blocks\n", dir.c_str(), static_cast<unsigned long>(ch.Height()));
  return 0;
}
