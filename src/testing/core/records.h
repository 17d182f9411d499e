// Records for tests: keys with their addresses, signed transactions and the genesis header. The
// builders return a Result, so a test decides how a failure counts.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "core/keys.h"
#include "core/types.h"

namespace norv::testing {

// The genesis block's time.
inline constexpr int64_t kGenesisUnix = 1786665600;

struct TestKey {
  core::KeyPair key;
  std::string addr;
};
// A new key pair and its address.
TestKey NewKey();

// A transfer from `from`, signed.
Result<core::Transaction> SignTransfer(const TestKey& from, const std::string& to, uint64_t amount,
                                       uint64_t fee, uint64_t nonce, int64_t time);
// A proof of a fixed digest (32 bytes of 0xab, proof type 1) from `from`, signed.
Result<core::Transaction> SignProof(const TestKey& from, uint64_t fee, uint64_t nonce, int64_t time,
                                    std::string pointer = "");

// The genesis block's header fields: height 0, no miner, nonce 0, 18 target bits, the Merkle root
// of no transactions. Hash and Txs are left empty.
core::Block GenesisHeader();

}  // namespace norv::testing
