/*
 * Turns transactions and blocks into JSON text and back, and reads balance replies. The Encode
 * functions run a Write function over a fresh writer. The block and transaction Decode functions
 * parse with a parser kept per thread and pass the root element to a Read function, which copies
 * the fields into a plain struct. Keys that a reader does not know are skipped, and a missing
 * field keeps the value it had.
 */
#include "core/json_form.h"

#include "base/base64.h"

namespace norv::core {
namespace {

// Empty bytes are written as null, not as an empty string.
void WriteBytes(json::Writer& w, const Bytes& b) {
  if (b.empty()) {
    w.Null();
  } else {
    w.Base64(b);
  }
}

// Parser buffers grow to the largest text parsed; those of a large one are given back after use
// so that a worker thread does not keep them.
constexpr size_t kKeptParserCapacity = 1 << 20;

// One parser per thread needs no lock. Parsed elements live in its buffers and end with the
// thread's next parse, so values must be copied out before that.
json::Parser& ThreadParser() {
  thread_local json::Parser parser;
  return parser;
}

// Shrinks in the destructor, so the buffers are cut back on every way out of a decode, early error
// returns included.
struct ShrinkAfterUse {
  ~ShrinkAfterUse() { ThreadParser().Shrink(kKeptParserCapacity); }
};

}  // namespace

// Writes each field even when it is zero or empty, in a fixed order, so equal transactions give
// equal text.
void WriteTransaction(json::Writer& w, const Transaction& tx) {
  w.BeginObject();
  w.Key("Type").Uint(tx.Type);
  w.Key("PubKey");
  WriteBytes(w, tx.PubKey);
  w.Key("Nonce").Uint(tx.Nonce);
  w.Key("Fee").Uint(tx.Fee);
  w.Key("TimeUTC").Int(tx.TimeUTC);
  w.Key("To").String(tx.To);
  w.Key("Amount").Uint(tx.Amount);
  w.Key("ProofHash");
  WriteBytes(w, tx.ProofHash);
  w.Key("ProofType").Uint(tx.ProofType);
  w.Key("Pointer").String(tx.Pointer);
  w.Key("Sig");
  WriteBytes(w, tx.Sig);
  w.EndObject();
}

namespace {

// The header's fields, Height to MerkleRoot, in their order in the block's form.
void WriteHeaderFields(json::Writer& w, const Block& b) {
  w.Key("Height").Uint(b.Height);
  w.Key("Miner").String(b.Miner);
  w.Key("PrevHash");
  WriteBytes(w, b.PrevHash);
  w.Key("TimeUTC").Int(b.TimeUTC);
  w.Key("TargetBits").Uint(b.TargetBits);
  w.Key("Nonce").Uint(b.Nonce);
  w.Key("MerkleRoot");
  WriteBytes(w, b.MerkleRoot);
}

}  // namespace

void WriteBlock(json::Writer& w, const Block& b) {
  w.BeginObject();
  WriteHeaderFields(w, b);
  w.Key("Txs");
  // txs_null remembers that the list was read as null and not as an empty array, so the block is
  // written back the same way. Once Txs has entries, the flag no longer matters.
  if (b.txs_null && b.Txs.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& tx : b.Txs) WriteTransaction(w, tx);
    w.EndArray();
  }
  w.Key("Hash");
  WriteBytes(w, b.Hash);
  w.EndObject();
}

// Leaves the Txs key out altogether, so a reader cannot take the header for a block with an empty
// list.
void WriteBlockHeader(json::Writer& w, const Block& b) {
  w.BeginObject();
  WriteHeaderFields(w, b);
  w.Key("Hash");
  WriteBytes(w, b.Hash);
  w.EndObject();
}

std::string EncodeTransaction(const Transaction& tx) {
  json::Writer w;
  WriteTransaction(w, tx);
  return w.Take();
}

std::string EncodeBlock(const Block& b) {
  json::Writer w;
  // A transfer's form is about 300 bytes: one allocation for most blocks.
  w.Reserve(512 + 320 * b.Txs.size());
  WriteBlock(w, b);
  return w.Take();
}

// A null succeeds and leaves *tx as it was, so a fresh transaction keeps its defaults.
Status ReadTransaction(json::Element e, Transaction* tx) {
  if (e.is_null()) return Ok();
  if (!e.is_object()) return json::ValueTypeError(e, "Transaction");
  using json::KeyEquals;
  return json::ForEachField(e, [tx](std::string_view k, json::Element v) -> Status {
    if (KeyEquals(k, "Type")) return json::ReadUnsigned(v, "Transaction.Type", &tx->Type);
    if (KeyEquals(k, "PubKey")) return json::ReadBase64(v, "Transaction.PubKey", &tx->PubKey);
    if (KeyEquals(k, "Nonce")) return json::ReadUnsigned(v, "Transaction.Nonce", &tx->Nonce);
    if (KeyEquals(k, "Fee")) return json::ReadUnsigned(v, "Transaction.Fee", &tx->Fee);
    if (KeyEquals(k, "TimeUTC")) return json::ReadInt(v, "Transaction.TimeUTC", &tx->TimeUTC);
    if (KeyEquals(k, "To")) return json::ReadString(v, "Transaction.To", &tx->To);
    if (KeyEquals(k, "Amount")) return json::ReadUnsigned(v, "Transaction.Amount", &tx->Amount);
    if (KeyEquals(k, "ProofHash")) {
      return json::ReadBase64(v, "Transaction.ProofHash", &tx->ProofHash);
    }
    if (KeyEquals(k, "ProofType")) {
      return json::ReadUnsigned(v, "Transaction.ProofType", &tx->ProofType);
    }
    if (KeyEquals(k, "Pointer")) return json::ReadString(v, "Transaction.Pointer", &tx->Pointer);
    if (KeyEquals(k, "Sig")) return json::ReadBase64(v, "Transaction.Sig", &tx->Sig);
    return Ok();
  });
}

// The Txs field: a list longer than max_txs is read entry by entry (each must decode) but not
// kept.
Status ReadTxs(json::Element v, Block* b, size_t max_txs, size_t* tx_count) {
  if (v.is_null()) {
    b->Txs.clear();
    b->txs_null = true;
    if (tx_count != nullptr) *tx_count = 0;
    return Ok();
  }
  simdjson::dom::array arr;
  if (v.get_array().get(arr) != simdjson::SUCCESS) {
    return json::TypeError(v, "Block.Txs", "[]Transaction");
  }
  // Cleared before reading, so entries already in the block are replaced and not added to.
  b->Txs.clear();
  b->txs_null = false;
  const size_t n = arr.size();
  if (tx_count != nullptr) *tx_count = n;
  // With max_txs at 500, a list of 501 leaves Txs empty and reports 501 in tx_count, with no
  // error.
  const bool keep = n <= max_txs;
  if (keep) b->Txs.reserve(n);
  for (json::Element item : arr) {
    // A new object for each entry, so a field missing in one cannot carry over from the entry
    // before.
    Transaction tx;
    NORV_RETURN_IF_ERROR(ReadTransaction(item, &tx));
    if (keep) b->Txs.push_back(std::move(tx));
  }
  return Ok();
}

Status ReadBlock(json::Element e, Block* b, size_t max_txs, size_t* tx_count) {
  // Set first, so a null block or one without a Txs key reports 0.
  if (tx_count != nullptr) *tx_count = 0;
  if (e.is_null()) return Ok();
  if (!e.is_object()) return json::ValueTypeError(e, "Block");
  using json::KeyEquals;
  return json::ForEachField(e, [&](std::string_view k, json::Element v) -> Status {
    if (KeyEquals(k, "Height")) return json::ReadUnsigned(v, "Block.Height", &b->Height);
    if (KeyEquals(k, "Miner")) return json::ReadString(v, "Block.Miner", &b->Miner);
    if (KeyEquals(k, "PrevHash")) return json::ReadBase64(v, "Block.PrevHash", &b->PrevHash);
    if (KeyEquals(k, "TimeUTC")) return json::ReadInt(v, "Block.TimeUTC", &b->TimeUTC);
    if (KeyEquals(k, "TargetBits")) {
      return json::ReadUnsigned(v, "Block.TargetBits", &b->TargetBits);
    }
    if (KeyEquals(k, "Nonce")) return json::ReadUnsigned(v, "Block.Nonce", &b->Nonce);
    if (KeyEquals(k, "MerkleRoot")) return json::ReadBase64(v, "Block.MerkleRoot", &b->MerkleRoot);
    if (KeyEquals(k, "Txs")) return ReadTxs(v, b, max_txs, tx_count);
    if (KeyEquals(k, "Hash")) return json::ReadBase64(v, "Block.Hash", &b->Hash);
    return Ok();
  });
}

Result<Transaction> DecodeTransaction(std::string_view text) {
  // Declared before the other locals and so destroyed last, after the element that points into the
  // parser is no longer used.
  ShrinkAfterUse shrink;
  NORV_ASSIGN_OR_RETURN(auto e, ThreadParser().Parse(text));
  Transaction tx;
  NORV_RETURN_IF_ERROR(ReadTransaction(e, &tx));
  return tx;
}

Result<Block> DecodeBlock(std::string_view text) {
  ShrinkAfterUse shrink;
  NORV_ASSIGN_OR_RETURN(auto e, ThreadParser().Parse(text));
  Block b;
  NORV_RETURN_IF_ERROR(ReadBlock(e, &b));
  return b;
}

// A list over the limit still decodes successfully, so the caller has to compare *tx_count with
// max_txs to tell it from an empty block. When the text does not parse, *tx_count is not written.
Result<Block> DecodeBlockLimited(std::string_view text, size_t max_txs, size_t* tx_count) {
  ShrinkAfterUse shrink;
  NORV_ASSIGN_OR_RETURN(auto e, ThreadParser().Parse(text));
  Block b;
  NORV_RETURN_IF_ERROR(ReadBlock(e, &b, max_txs, tx_count));
  return b;
}

// Reads one field and accepts unknown keys. The bound of UINT64_MAX lets balance and nonce use the
// full 64-bit range.
Status BalanceReply::ReadField(std::string_view key, json::Element v) {
  if (json::KeyEquals(key, "addr")) return json::ReadString(v, "balanceReply.addr", &addr);
  if (json::KeyEquals(key, "balance")) {
    return json::ReadUint(v, "balanceReply.balance", UINT64_MAX, &balance);
  }
  if (json::KeyEquals(key, "nonce")) {
    return json::ReadUint(v, "balanceReply.nonce", UINT64_MAX, &nonce);
  }
  return Ok();
}

// DecodeObject walks the text under the given rules and hands the fields to ReadField; on an error
// the partly filled reply is dropped.
Result<BalanceReply> DecodeBalanceReply(std::string_view text, json::ObjectRules rules) {
  BalanceReply reply;
  NORV_RETURN_IF_ERROR(json::DecodeObject(
      text, BalanceReply::kName, rules,
      [&reply](std::string_view key, json::Element v) { return reply.ReadField(key, v); }));
  return reply;
}

}  // namespace norv::core
