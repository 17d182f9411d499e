// Proof receipts: what a node's /proof answers, kept in a file, and the checks that show without a
// node that a file was committed in a block carrying its proof of work. A stamp receipt adds the
// file's place in a stamp: its digest and its path to the Merkle root that the transaction commits
// (core/stamp_tree.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/types.h"

namespace norv::norvctl {

// A file's place in a stamp: the name it was stamped under, its SHA-256, the stamped root, its
// position among `count` files and its path to the root (hashes in Base64 in the file).
struct StampProof {
  std::string name;
  core::Hash32 digest{};
  core::Hash32 root{};
  uint64_t index = 0;
  uint64_t count = 0;
  std::vector<core::Hash32> path;
};

// A receipt: the transaction, the header of its block (no transactions), its position there, the
// Merkle siblings from the leaf up, and the confirmations when the node answered.
struct Receipt {
  core::Transaction tx;
  core::Block block;
  uint64_t index = 0;
  std::vector<core::Hash32> path;
  uint64_t confirmations = 0;
  std::optional<StampProof> stamp;  // a stamp receipt's part; none in a single-file receipt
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

// The checks of a stamp receipt, in this order, then CheckReceipt's on the transaction and block:
//   the file's SHA-256 equals the stamped digest: when the last part of the file's path differs
//   from that of the stamped name "receipt is for another file: NAME", else "file has changed
//   since it was stamped";
//   the digest's path leads to the stamped root: "stamp path does not lead to the stamped root";
//   the stamped root is the transaction's proof hash: "stamped root is not the transaction's proof
//   hash".
// REQUIRES: r.stamp.
Status CheckStampReceipt(const Receipt& r, const crypto::Digest& file_digest,
                         std::string_view file_path);

// The receipt of one stamped file: the text of a single-file receipt (a JSON object, as /proof
// answers it) with the "stamp" member added. Errors: "receipt is not a JSON object".
Result<std::string> StampReceiptText(std::string_view proof_receipt, const StampProof& stamp);

}  // namespace norv::norvctl
