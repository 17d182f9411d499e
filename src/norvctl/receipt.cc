#include "norvctl/receipt.h"

#include <algorithm>

#include "base/hex.h"
#include "base/json.h"
#include "core/inclusion.h"
#include "core/json_form.h"

namespace norv::norvctl {

Result<Receipt> DecodeReceipt(std::string_view text) {
  Receipt r;
  bool has_tx = false, has_block = false;
  auto read_field = [&](std::string_view key, json::Element v) -> Status {
    auto is = [key](std::string_view name) { return json::KeyEquals(key, name); };
    if (is("tx")) {
      has_tx = !v.is_null();
      return core::ReadTransaction(v, &r.tx);
    }
    if (is("block")) {
      has_block = !v.is_null();
      return core::ReadBlock(v, &r.block);
    }
    if (is("index")) return json::ReadUnsigned(v, "receipt.index", &r.index);
    if (is("confirmations"))
      return json::ReadUnsigned(v, "receipt.confirmations", &r.confirmations);
    if (is("path")) {
      r.path.clear();
      return json::ForEachItem(v, "receipt.path", "[]string", [&r](json::Element entry) -> Status {
        std::string hex;
        NORV_RETURN_IF_ERROR(json::ReadString(entry, "receipt.path", &hex));
        if (!IsHex(hex, 64)) return Error("receipt.path: want 64 hex characters");
        const Bytes raw = HexDecode(hex).value();
        core::Hash32& sibling = r.path.emplace_back();
        std::copy(raw.begin(), raw.end(), sibling.begin());
        return Ok();
      });
    }
    return Ok();
  };
  // Unlike a node's replies, a receipt is never null.
  NORV_RETURN_IF_ERROR(json::DecodeObject(text, "receipt", {.null_is_empty = false}, read_field));
  if (!has_tx) return Error("receipt has no transaction");
  if (!has_block) return Error("receipt has no block");
  return r;
}

Status CheckReceipt(const Receipt& r, const std::optional<crypto::Digest>& file_digest) {
  if (file_digest.has_value() && !std::equal(file_digest->begin(), file_digest->end(),
                                             r.tx.ProofHash.begin(), r.tx.ProofHash.end())) {
    return Error("file does not match Norv proof");
  }
  if (r.tx.Type != core::TxProofCommit) return Error("transaction is not a Norv proof transaction");
  if (Status s = r.tx.Verify(); !s.ok()) {
    return Error("transaction signature does not verify: " + s.error().message());
  }
  // Verify computed the signing bytes, so the hash computes.
  const core::Hash32 leaf = r.tx.Hash().value();
  const auto root = core::RootFromMerklePath(leaf, r.index, r.path);
  if (!root.has_value() || !std::equal(root->begin(), root->end(), r.block.MerkleRoot.begin(),
                                       r.block.MerkleRoot.end())) {
    return Error("Merkle path does not lead to the block's Merkle root");
  }
  const auto hash = r.block.ComputeHash();
  if (!hash.ok() ||
      !std::equal(hash->begin(), hash->end(), r.block.Hash.begin(), r.block.Hash.end())) {
    return Error("block header does not hash to the block hash");
  }
  if (r.block.TargetBits == 0 || r.block.TargetBits > 256 ||
      !core::HasLeadingZeroBits(*hash, r.block.TargetBits)) {
    return Error("block hash does not meet its target bits");
  }
  return Ok();
}

}  // namespace norv::norvctl
