// Builds a node data directory whose chain first walks the difficulty down to one bit, then
// carries BLOCKS blocks of TXS transfers, each to an address that never appeared before: the chain
// of bench/fresh_accounts.py, in which the account count grows by TXS a block.
//
// Usage: make_fresh_chain DIR BLOCKS TXS
//
// The walk: empty blocks stamped two block times apart, so that every retarget takes a bit off,
// until the next block needs one bit; its last block funds the senders. The fresh blocks follow a
// block time apart (so the difficulty stays at one bit), the last one a block time before now.
// Their transfers (amount 1, fee 1000) come from ceil(TXS / 25) senders in turn, at most 25 a
// sender a block as the pool allows, with consecutive nonces. Blocks go through the chain engine
// as a peer's would (AcceptBlockFromPeer), which writes the block files and the state file.
// Signing runs on every core; the engine's own check verifies on every core too.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "chain/chain.h"
#include "chain/params.h"
#include "crypto/sha256.h"
#include "testing/chain/chain_fixture.h"

namespace {

using namespace norv;  // NOLINT
namespace fixture = norv::testing;

constexpr uint64_t kAmount = 1;
constexpr uint64_t kFee = chain::MinTxFee;

// The n-th fresh address: 20 bytes of SHA-256 of a counter, so addresses spread over the key space
// as real ones do.
std::string FreshAddress(uint64_t n) {
  const crypto::Digest d = crypto::Sha256("fresh account " + std::to_string(n));
  return HexEncode(std::span<const uint8_t>(d.data(), 20));
}

int Fail(const char* what, const Error& e) {
  std::fprintf(stderr, "make_fresh_chain: %s: %s\n", what, e.message().c_str());
  return 1;
}

// Builds the block on the head with the rules' target bits and hands it to the chain.
Status Append(chain::Chain& ch, const std::string& miner, std::vector<core::Transaction> txs,
              int64_t time) {
  auto b = fixture::BuildBlock(ch.Cfg, ch.BlocksSnapshot(), miner, std::move(txs), time);
  if (!b.ok()) return b.error();
  return ch.AcceptBlockFromPeer(std::make_shared<const core::Block>(std::move(b).value()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DIR BLOCKS TXS_PER_BLOCK\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const long blocks = std::strtol(argv[2], nullptr, 10);
  const long per_block = std::strtol(argv[3], nullptr, 10);
  std::error_code ec;
  if (std::filesystem::exists(chain::blocksDir(dir), ec)) {
    std::fprintf(stderr, "make_fresh_chain: %s already holds a chain\n", dir.c_str());
    return 1;
  }

  const int max_txs = chain::WithDefaults(fixture::NodeConfig(dir)).MaxBlockTx;
  if (blocks < 1 || per_block < 1 || per_block > max_txs) {
    std::fprintf(stderr, "make_fresh_chain: BLOCKS must be positive and TXS from 1 to %d\n",
                 max_txs);
    return 2;
  }

  fixture::ManualClock manual(chain::kGenesisTime);
  auto opened = chain::NewChain(fixture::NodeConfig(dir), manual.AsClock());
  if (!opened.ok()) return Fail("open", opened.error());
  chain::Chain& ch = **opened;

  // Blocks 1 .. walk take the difficulty from the genesis bits down to one, a step a retarget.
  const uint64_t step = std::max<uint32_t>(ch.Cfg.MaxAdjustStep, 1);
  const uint64_t walk = (ch.Cfg.TargetBits - 1 + step - 1) / step * ch.Cfg.RetargetInterval;
  const int64_t block_time = ch.Cfg.BlockTimeSec;
  const int64_t now = UnixSeconds(std::chrono::system_clock::now());
  manual.SetUnix(now - static_cast<int64_t>(walk) * 2 * block_time - (blocks + 1) * block_time);

  const fixture::TestKey miner = fixture::NewKey();
  const size_t n_senders = static_cast<size_t>((per_block + chain::MaxPendingPerAddress - 1) /
                                               chain::MaxPendingPerAddress);
  std::vector<fixture::TestKey> senders(n_senders);
  for (auto& k : senders) k = fixture::NewKey();
  std::vector<uint64_t> nonces(n_senders, 0);
  // Each sender's share of every block, plus the fees.
  const uint64_t per_sender = static_cast<uint64_t>(blocks) *
                              static_cast<uint64_t>(chain::MaxPendingPerAddress) * (kAmount + kFee);

  for (uint64_t h = 1; h <= walk; ++h) {
    manual.Advance(std::chrono::seconds(2 * block_time));
    std::vector<core::Transaction> txs;
    if (h == walk) {  // the miner holds walk - 1 subsidies by now
      for (size_t k = 0; k < n_senders; ++k) {
        auto tx =
            fixture::SignTransfer(miner, senders[k].addr, per_sender, kFee, k + 1, manual.Unix());
        if (!tx.ok()) return Fail("sign", tx.error());
        txs.push_back(std::move(tx).value());
      }
    }
    if (Status s = Append(ch, miner.addr, std::move(txs), manual.Unix()); !s.ok()) {
      return Fail("walk block", s.error());
    }
  }
  const uint32_t bits = chain::nextTargetBitsFor(chain::BlockSeq(ch.BlocksSnapshot()), ch.Cfg);
  if (bits != 1) {
    std::fprintf(stderr, "make_fresh_chain: the walk ended at %u bits, not 1\n", bits);
    return 1;
  }
  for (size_t k = 0; k < n_senders; ++k) {
    if (ch.Balance(senders[k].addr) != per_sender) {
      std::fprintf(stderr, "make_fresh_chain: sender %zu was not funded\n", k);
      return 1;
    }
  }

  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  const auto started = std::chrono::steady_clock::now();
  uint64_t fresh = 0;
  for (long i = 1; i <= blocks; ++i) {
    manual.Advance(std::chrono::seconds(block_time));
    const int64_t t = manual.Unix();
    std::vector<core::Transaction> txs(static_cast<size_t>(per_block));
    // Transaction k is sender k mod n_senders's (k / n_senders)-th of the block.
    std::vector<Status> errors(threads, Ok());
    std::vector<std::thread> signers;
    for (unsigned w = 0; w < threads; ++w) {
      signers.emplace_back([&, w] {
        for (size_t k = w; k < txs.size(); k += threads) {
          const size_t s = k % n_senders;
          auto tx = fixture::SignTransfer(senders[s], FreshAddress(fresh + k), kAmount, kFee,
                                          nonces[s] + 1 + k / n_senders, t);
          if (!tx.ok()) {
            errors[w] = tx.error();
            return;
          }
          txs[k] = std::move(tx).value();
        }
      });
    }
    for (auto& th : signers) th.join();
    for (const Status& s : errors) {
      if (!s.ok()) return Fail("sign", s.error());
    }
    for (size_t k = 0; k < txs.size(); ++k) ++nonces[k % n_senders];
    fresh += txs.size();
    if (Status s = Append(ch, miner.addr, std::move(txs), t); !s.ok()) {
      return Fail("block", s.error());
    }
    if (i % 100 == 0 || i == blocks) {
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::fprintf(stderr, "make_fresh_chain: %ld/%ld blocks, %llu fresh accounts, %.1f s\n", i,
                   blocks, static_cast<unsigned long long>(fresh), secs);
    }
  }
  std::printf("%s: height %llu, %llu fresh accounts\n", dir.c_str(),
              static_cast<unsigned long long>(ch.Height()), static_cast<unsigned long long>(fresh));
  return 0;
}
