// The mining loop of a node started with -mine: a block on every tick of the block time.
#pragma once

#include <functional>
#include <string>

#include "base/stopper.h"
#include "chain/chain.h"

namespace norv::norvd {

// Mines a block at once and then on every tick of the block time, logging each outcome and
// relaying each block. A tick that falls during an attempt starts the next one at once; further
// missed ticks are dropped. Returns once `stop` is set (an attempt under way ends first: the owner
// stops the chain's nonce search too).
void miningLoop(const chain::Config& builtin, chain::Chain& ch, const std::string& minerAddr,
                const std::function<int(const chain::BlockPtr&)>& broadcast, const Stopper& stop);

}  // namespace norv::norvd
