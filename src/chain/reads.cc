// The read operations: each takes the chain lock shared and returns copies or shared blocks.
#include <algorithm>

#include "chain/chain.h"

namespace norv::chain {

// An empty chain and one holding just genesis both give 0; a caller that must tell them apart can
// use HeadSummary, which is empty for the former.
uint64_t Chain::Height() const {
  ReaderLock lock(mu);
  return Blocks.empty() ? 0 : Head().Height;
}

size_t Chain::MempoolLen() const {
  ReaderLock lock(mu);
  return pool_.size();
}

uint64_t Chain::Balance(const std::string& addr) const {
  ReaderLock lock(mu);
  return state_.GetBalance(addr);
}

uint64_t Chain::Nonce(const std::string& addr) const {
  ReaderLock lock(mu);
  return state_.GetNonce(addr);
}

std::vector<core::Transaction> Chain::MempoolSnapshot() const {
  ReaderLock lock(mu);
  std::vector<core::Transaction> out;
  out.reserve(pool_.size());
  for (const auto& e : pool_.entries()) out.push_back(e.tx);
  return out;
}

// Every height gets an entry, even when its body cannot be read, so the index of an entry in the
// result is still its height.
std::vector<BlockPtr> Chain::BlocksSnapshot() const {
  ReaderLock lock(mu);
  std::vector<BlockPtr> out;
  out.reserve(Blocks.size());
  for (uint64_t h = 0; h < Blocks.size(); ++h) {
    auto b = BodyAt(h);
    out.push_back(b.ok() ? std::move(b).value()
                         : Blocks[h]);  // a file that cannot be read: its header
  }
  return out;
}

namespace {
core::Block CopyBlock(const core::Block& b) {
  core::Block c = b;
  // The flag is set again from the copy's own transactions, so a block without any is encoded with
  // a null list, as genesis is.
  c.txs_null = c.Txs.empty();
  return c;
}
}  // namespace

std::optional<core::Block> Chain::HeadSnapshot() const {
  ReaderLock lock(mu);
  if (Blocks.empty()) return std::nullopt;
  return CopyBlock(Head());
}

// The lock covers just the range check and taking a handle on the block. The body is obtained from
// that handle afterwards, so writers do not wait for it.
Result<core::Block> Chain::BlockSnapshot(int64_t height) const {
  HeldBlock held;
  {
    ReaderLock lock(mu);
    if (height < 0 || static_cast<uint64_t>(height) >= Blocks.size()) {
      return Error("block height out of range");
    }
    held = HeldAt(static_cast<uint64_t>(height));
  }
  NORV_ASSIGN_OR_RETURN(auto b, Body(held));
  return CopyBlock(*b);
}

std::optional<Chain::HeadInfo> Chain::HeadSummary() const {
  ReaderLock lock(mu);
  if (Blocks.empty()) return std::nullopt;
  return HeadInfo{Head().Height, Head().Hash, Head().TargetBits};
}

// Both ends are included, and heights past the head are left out: asking for 1 to 5 with the head
// at 2 gives two blocks. A body that cannot be read ends the run early, so the result has no gaps
// and entry i has height from + i.
std::vector<BlockPtr> Chain::BlockRange(uint64_t from, uint64_t to) const {
  ReaderLock lock(mu);
  std::vector<BlockPtr> out;
  for (uint64_t h = from; h <= to && h < Blocks.size(); ++h) {
    auto b = BodyAt(h);
    if (!b.ok()) break;
    out.push_back(std::move(b).value());
  }
  return out;
}

std::vector<Chain::BlockSummary> Chain::BlockSummaries(uint64_t from, uint64_t to) const {
  ReaderLock lock(mu);
  std::vector<BlockSummary> out;
  for (uint64_t h = from; h <= to && h < Blocks.size(); ++h) {
    const core::Block& b = *Blocks[h];
    // The count comes from the index because an entry of Blocks may be a header without its
    // transactions.
    out.push_back({b.Height, b.TimeUTC, b.TargetBits, index_.TxCount(h)});
  }
  return out;
}

Chain::Tip Chain::TipSnapshot(size_t window, const BlockPtr& known_head) const {
  ReaderLock lock(mu);
  Tip tip;
  tip.mempool_len = pool_.size();
  if (Blocks.empty()) return tip;
  tip.genesis = Blocks.front();
  // The known head is compared by pointer, not by content; when it is still the tip, one block is
  // enough. Otherwise the window is held between 1 and the chain length: with 3 blocks, 0 gives 1
  // and 100 gives 3. The clamp needs a chain that is not empty, which the return above ensures.
  size_t n = Blocks.back() == known_head ? 1 : std::clamp<size_t>(window, 1, Blocks.size());
  tip.recent.assign(Blocks.end() - static_cast<ptrdiff_t>(n), Blocks.end());
  return tip;
}

Bytes Chain::GenesisHash() const {
  ReaderLock lock(mu);
  return Blocks.empty() ? Bytes() : Blocks[0]->Hash;
}

size_t Chain::OrphanPoolLen() const {
  ReaderLock lock(mu);
  return orphans_.size();
}

// Unlike the reads above, this takes no lock itself, so the caller must hold mu while Blocks is
// walked.
uint32_t Chain::nextTargetBits() const { return nextTargetBitsFor(BlockSeq(Blocks), Cfg); }

}  // namespace norv::chain
