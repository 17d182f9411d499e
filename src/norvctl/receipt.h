// Proof receipts: what a node's /proof answers, kept in a file, and the checks that show without a
// node that a file was committed in a block carrying its proof of work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/types.h"

namespace norv::norvctl {

// A receipt: the transaction, the header of its block (no transactions), its position there, the
// Merkle siblings from the leaf up, and the confirmations when the node answered.
struct Receipt {
  core::Transaction tx;
  core::Block block;
  uint64_t index = 0;
  std::vector<core::Hash32> path;
  uint64_t confirmations = 0;
};

// Reads a receipt from its JSON text (keys matched without regard to case, unknown keys ignored).
// Errors: the JSON reader's, "receipt.path: want 64 hex characters", "receipt has no transaction",
// "receipt has no block".
Result<Receipt> DecodeReceipt(std::string_view text);

// The checks, in this order; the first that fails is returned, its text naming the check:
//   the file's SHA-256 (when given) equals the proof hash: "file does not match Norv proof";
//   the transaction is a proof: "transaction is not a Norv proof transaction";
//   its signature verifies: "transaction signature does not verify: " and Verify's error;
//   its hash with the path and index gives the header's Merkle root: "Merkle path does not lead to
//   the block's Merkle root";
//   the header hashes to the block hash: "block header does not hash to the block hash";
//   the hash has the header's target bits (1 to 256) of leading zeros: "block hash does not meet
//   its target bits".
Status CheckReceipt(const Receipt& r, const std::optional<crypto::Digest>& file_digest);

}  // namespace norv::norvctl
