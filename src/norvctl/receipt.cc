/*
 * Decodes proof receipts from JSON, checks them without a network, and adds a file's stamp proof
 * to a receipt's text. A receipt carries a transaction, its Merkle path and its block, and
 * CheckReceipt follows the links between them by recomputing the hashes. In a stamp receipt the
 * transaction commits the root of a tree of file digests, so CheckStampReceipt first leads the
 * file to that root and then hands over to CheckReceipt. DecodeReceipt tests the form alone;
 * whether the parts belong together is left to the two checks.
 */
#include "norvctl/receipt.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/base64.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/strings.h"
#include "core/inclusion.h"
#include "core/json_form.h"
#include "core/stamp_tree.h"

namespace norv::norvctl {
namespace {

// A decoding error and a wrong length give the same message, and out is written only on success.
Status ReadHash32(json::Element v, std::string_view field, core::Hash32* out) {
  Bytes raw;
  if (Status s = json::ReadBase64(v, field, &raw); !s.ok() || raw.size() != 32) {
    return Error(fmt::format("{}: want 32 bytes of Base64", field));
  }
  std::copy(raw.begin(), raw.end(), out->begin());
  return Ok();
}

Status ReadStamp(json::Element v, StampProof* st) {
  if (!v.is_object()) return Error("receipt.stamp: want an object");
  NORV_RETURN_IF_ERROR(json::ForEachField(v, [st](std::string_view key, json::Element e) {
    auto is = [key](std::string_view name) { return json::KeyEquals(key, name); };
    if (is("name")) return json::ReadString(e, "receipt.stamp.name", &st->name);
    if (is("digest")) return ReadHash32(e, "receipt.stamp.digest", &st->digest);
    if (is("root")) return ReadHash32(e, "receipt.stamp.root", &st->root);
    if (is("index")) return json::ReadUnsigned(e, "receipt.stamp.index", &st->index);
    if (is("count")) return json::ReadUnsigned(e, "receipt.stamp.count", &st->count);
    if (is("path")) {
      st->path.clear();
      return json::ForEachItem(e, "receipt.stamp.path", "[]string", [st](json::Element item) {
        return ReadHash32(item, "receipt.stamp.path", &st->path.emplace_back());
      });
    }
    return Ok();
  }));
  if (st->count == 0) return Error("receipt.stamp has no files");
  return Ok();
}

// The last part of a path: "a/b/c.txt" gives "c.txt".
std::string_view LastPart(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<Receipt> DecodeReceipt(std::string_view text) {
  Receipt r;
  bool has_tx = false, has_block = false;
  auto read_field = [&](std::string_view key, json::Element v) -> Status {
    auto is = [key](std::string_view name) { return json::KeyEquals(key, name); };
    if (is("tx")) {
      // A null counts as absent, so the test after decoding refuses it.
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
        // IsHex has already found 64 hex digits, so the decoding gives 32 bytes, just what the
        // sibling holds.
        const Bytes raw = HexDecode(hex).value();
        core::Hash32& sibling = r.path.emplace_back();
        std::copy(raw.begin(), raw.end(), sibling.begin());
        return Ok();
      });
    }
    if (is("stamp")) {
      if (v.is_null()) return Ok();
      return ReadStamp(v, &r.stamp.emplace());
    }
    return Ok();
  };
  // Unlike a node's replies, a receipt is never null.
  NORV_RETURN_IF_ERROR(json::DecodeObject(text, "receipt", {.null_is_empty = false}, read_field));
  if (!has_tx) return Error("receipt has no transaction");
  if (!has_block) return Error("receipt has no block");
  return r;
}

// The tests run from the file to the transaction, the Merkle root, the block hash and the target
// bits, and the first broken link is the one reported. Without a digest the file comparison is
// skipped.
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
  // Zero bits would be met by any hash, and a hash has only 256. The target is the one in the
  // receipt's own block: 16, for example, asks for two leading zero bytes.
  if (r.block.TargetBits == 0 || r.block.TargetBits > 256 ||
      !core::HasLeadingZeroBits(*hash, r.block.TargetBits)) {
    return Error("block hash does not meet its target bits");
  }
  return Ok();
}

// The receipt must have a stamp; it is read here without a test.
Status CheckStampReceipt(const Receipt& r, const crypto::Digest& file_digest,
                         std::string_view file_path) {
  const StampProof& st = *r.stamp;
  if (file_digest != st.digest) {
    // The names only choose the message; the digest has already decided. A different last part
    // suggests the wrong receipt, an equal one a changed file.
    if (LastPart(file_path) != LastPart(st.name)) {
      return Error("receipt is for another file: " + InertText(st.name));
    }
    return Error("file has changed since it was stamped");
  }
  const auto root = core::StampRootFromPath(st.digest, st.index, st.count, st.path);
  if (!root.has_value() || *root != st.root) {
    return Error("stamp path does not lead to the stamped root");
  }
  if (!std::equal(st.root.begin(), st.root.end(), r.tx.ProofHash.begin(), r.tx.ProofHash.end())) {
    return Error("stamped root is not the transaction's proof hash");
  }
  // No digest is passed, because the proof hash is the stamp's root and the file has already been
  // tied to that root above.
  return CheckReceipt(r, std::nullopt);
}

// Splices the stamp into the given text instead of decoding and writing it anew, so the receipt's
// other fields stay as they were: {"tx":1} becomes {"tx":1,"stamp":{...}} and a line feed.
Result<std::string> StampReceiptText(std::string_view proof_receipt, const StampProof& st) {
  std::string_view body = TrimSpace(proof_receipt);
  if (body.size() < 2 || body.front() != '{' || body.back() != '}') {
    return Error("receipt is not a JSON object");
  }
  body.remove_suffix(1);
  json::Writer w;
  w.BeginObject();
  w.Key("name").String(st.name);
  w.Key("digest").Base64(st.digest);
  w.Key("root").Base64(st.root);
  w.Key("index").Uint(st.index);
  w.Key("count").Uint(st.count);
  w.Key("path").BeginArray();
  for (const core::Hash32& h : st.path) w.Base64(h);
  w.EndArray().EndObject();
  std::string out;
  // Each path hash is 32 bytes, so 44 characters of Base64, two quotes and a comma: 47, rounded up
  // to 48. The reservation only spares reallocation; a longer name still fits.
  out.reserve(body.size() + 128 + 48 * st.path.size());
  out.append(body);
  // The closing brace is gone by now, so "{}" is down to "{" and takes no comma.
  out.append(body.size() > 1 ? ",\"stamp\":" : "\"stamp\":");
  out.append(w.Take());
  out.append("}\n");
  return out;
}

}  // namespace norv::norvctl
