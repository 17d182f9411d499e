// The JSON form of blocks and transactions: the block file format and the body of every block or
// transaction that crosses HTTP. Keys in declaration order, byte strings as padded Base64 (empty
// ones as null), integers in full; read with keys matched without regard to case. Also the reader
// of a node's /balance reply, which the node's send mode and the wallet both decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/types.h"

namespace norv::core {

void WriteTransaction(json::Writer& w, const Transaction& tx);
// Txs is written as [] for a list and as null for a block whose txs_null is set and has none.
void WriteBlock(json::Writer& w, const Block& b);
// The block's header fields and its hash as WriteBlock writes them, without the "Txs" key.
void WriteBlockHeader(json::Writer& w, const Block& b);

std::string EncodeTransaction(const Transaction& tx);
std::string EncodeBlock(const Block& b);

// Readers over a parsed element. Unknown keys are ignored, missing ones stay zero, null is empty.
Status ReadTransaction(json::Element e, Transaction* tx);
// A transaction list longer than `max_txs` is read element by element (so that its decoding
// errors are those of a full read) but not kept: b->Txs stays empty. `tx_count`, when given,
// receives the list's length.
Status ReadBlock(json::Element e, Block* b, size_t max_txs = SIZE_MAX, size_t* tx_count = nullptr);

// Parse the first JSON value of text and read it.
Result<Transaction> DecodeTransaction(std::string_view text);
Result<Block> DecodeBlock(std::string_view text);
// As DecodeBlock, but a transaction list longer than `max_txs` is not kept (see ReadBlock); its
// length goes to *tx_count. A body of a few megabytes can then never become millions of records.
Result<Block> DecodeBlockLimited(std::string_view text, size_t max_txs, size_t* tx_count);

// The reply of /balance: an account's address, balance and confirmed nonce.
struct BalanceReply {
  static constexpr char kName[] = "balanceReply";
  std::string addr;
  uint64_t balance = 0;
  uint64_t nonce = 0;

  // Reads the field `key` ("addr", "balance", "nonce", in any case) from v; other keys are ignored.
  // Errors name the field "balanceReply.<key>".
  Status ReadField(std::string_view key, json::Element v);
};

// The /balance reply in the first JSON value of text: null reads as all zero, another value that
// is not an object is refused as `rules` words it (the node's send mode and the wallet word it
// each their own way).
Result<BalanceReply> DecodeBalanceReply(std::string_view text, json::ObjectRules rules = {});

}  // namespace norv::core
