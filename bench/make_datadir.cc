// Builds a node data directory holding a chain of N mined blocks stamped 60 seconds apart and
// ending now, for load tests that need a node with history (mining that many blocks through a
// running node would raise the difficulty every ten blocks).
//
// Usage: make_datadir DIR N [SPACING]
//
// SPACING (seconds, default 60) sets the blocks' time apart; blocks closer than the block time
// raise the difficulty one bit at each retarget, which is how a load script gets a chain whose next
// block needs a given number of bits.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chain/chain.h"
#include "testing/chain_fixture.h"

int main(int argc, char** argv) {
  using namespace norv;  // NOLINT
  namespace fixture = norv::testing;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s DIR BLOCKS [SPACING]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const long n = std::strtol(argv[2], nullptr, 10);
  const long spacing = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 60;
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
  for (long i = 1; i <= n; ++i) {
    manual.Advance(std::chrono::seconds(spacing));
    if (i > 1) {  // a transfer per block, so the block list shows transactions
      auto tx = fixture::SignedTransfer(miner, user.addr, 1000, 1000, ch.Nonce(miner.addr) + 1,
                                        manual.Unix());
      if (auto s = ch.SubmitTx(tx); !s.ok()) {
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
