/*
 * Mines against a steady-clock schedule: each pass asks the chain for one block, passes a mined
 * one to `broadcast`, then waits for the next tick or goes straight on if the attempt overran it.
 * A failed attempt is logged and the schedule carries on; the loop ends on the stopper or the
 * chain's kMiningStopped error.
 */
#include "norvd/mining_loop.h"

#include <chrono>
#include <thread>

#include "base/hex.h"
#include "base/log.h"

namespace norv::norvd {

void miningLoop(const chain::Config& builtin, chain::Chain& ch, const std::string& minerAddr,
                const std::function<int(const chain::BlockPtr&)>& broadcast, const Stopper& stop) {
  // With a period of zero the catch-up loop below would never move `next` past `now`, so a block
  // time of zero or less becomes 60 seconds.
  const auto period = std::chrono::seconds(builtin.BlockTimeSec > 0 ? builtin.BlockTimeSec : 60);
  auto next = std::chrono::steady_clock::now() + period;
  while (!stop.stopped()) {
    size_t before = ch.MempoolLen();
    auto b = ch.MineOneBlock(minerAddr);
    if (!b.ok() && b.error().Is(chain::kMiningStopped)) return;
    if (!b.ok()) {
      log::Logf("mine error: {}", b.error().message());
    } else {
      size_t after = ch.MempoolLen();
      log::Logf("mined block height={} hash={} mempool_before={} mempool_after={}", (*b)->Height,
                HexEncode((*b)->Hash), before, after);
      int relayed = broadcast(*b);
      log::Logf("[p2p] relayed mined block height={} peers={}", (*b)->Height, relayed);
    }
    auto now = std::chrono::steady_clock::now();
    if (now < next) {
      if (stop.WaitUntil(next)) return;
      next += period;
    } else {
      // One tick fell during the attempt: start again at once; drop the others.
      while (next <= now) next += period;
    }
  }
}

}  // namespace norv::norvd
