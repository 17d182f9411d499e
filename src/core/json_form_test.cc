/*
 * Pins the JSON text of transactions and blocks byte for byte, then checks what the readers
 * accept, refuse and drop. The fixtures FixedTransfer and Genesis feed the encoders, whose output
 * is compared with literal text and decoded back to an equal record. Refusals run from tables of
 * input and exact error text, so a change of wording in the decoder fails here. The last test
 * compares the limited block reader with the full one, both in what it keeps and in the error it
 * gives.
 */
#include "core/json_form.h"

#include <gtest/gtest.h>

#include "testing/core/records.h"
#include "testing/expect_error.h"

namespace norv::core {
namespace {

// Each value strains one rule of the form: Nonce is the largest uint64, TimeUTC is negative, and
// To holds characters that the writer must escape. ProofHash and Pointer stay unset to show that
// empty bytes become null while an empty string stays "".
Transaction FixedTransfer() {
  Transaction tx;
  tx.Type = TxTransfer;
  tx.PubKey = Bytes(32, 1);
  tx.Nonce = 18446744073709551615u;
  tx.Fee = 1000;
  tx.TimeUTC = -5;
  tx.To = "<a&b>\u2028\u2029";
  tx.Amount = 7;
  tx.Sig = Bytes(64, 2);
  return tx;
}

// The raw string keeps the backslashes, so the six-character escapes are what the encoder must
// write. Padding follows the lengths: 32 bytes leave a remainder of 2 and end in one "=", 64 leave
// 1 and end in two.
constexpr char kTransferJson[] =
    R"({"Type":1,"PubKey":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=","Nonce":18446744073709551615,)"
    R"("Fee":1000,"TimeUTC":-5,"To":"\u003ca\u0026b\u003e\u2028\u2029","Amount":7,"ProofHash":null,)"
    R"("ProofType":0,"Pointer":"","Sig":"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg=="})";

TEST(JsonFormTest, TransferExactBytesAndRoundTrip) {
  EXPECT_EQ(EncodeTransaction(FixedTransfer()), kTransferJson);
  auto back = DecodeTransaction(kTransferJson);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, FixedTransfer());
}

Block Genesis() {
  Block g = testing::GenesisHeader();
  // The hash is computed from the filled header and stored afterwards; the expected text holds it,
  // so it changes with any hashed field.
  auto h = g.ComputeHash().value();
  g.Hash.assign(h.begin(), h.end());
  return g;
}

TEST(JsonFormTest, GenesisExactBytesAndTxsListVersusNull) {
  constexpr char kGenesis[] =
      R"({"Height":0,"Miner":"","PrevHash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",)"
      R"("TimeUTC":1786665600,"TargetBits":18,"Nonce":0,)"
      R"("MerkleRoot":"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=","Txs":[],)"
      R"("Hash":"YombS25yxfhI27FucePu5VMSAxEI6e+HE02c3+Y8ErU="})";
  Block g = Genesis();
  EXPECT_EQ(EncodeBlock(g), kGenesis);

  Block copy = g;
  copy.txs_null = true;
  std::string with_null = EncodeBlock(copy);
  EXPECT_NE(with_null.find(R"("Txs":null)"), std::string::npos);
  // Reading null must set the flag again, or a block decoded and encoded once more would turn null
  // into [].
  EXPECT_TRUE(DecodeBlock(with_null)->txs_null);

  Block back = DecodeBlock(kGenesis).value();
  EXPECT_EQ(back, g);
  EXPECT_EQ(EncodeBlock(back), kGenesis);

  // The copy keeps the genesis MerkleRoot and Hash although it gains two transactions: encoding
  // and decoding do not check them against the list.
  Block full = g;
  full.Txs = {FixedTransfer(), FixedTransfer()};
  full.Txs[1].Type = TxProofCommit;
  full.Txs[1].ProofHash = Bytes(32, 3);
  full.Txs[1].Pointer = "p";
  EXPECT_EQ(DecodeBlock(EncodeBlock(full)).value(), full);

  // The header alone: the block's text without its "Txs" member, read back with no transactions.
  json::Writer w;
  WriteBlockHeader(w, full);
  // The 9 erased characters are "Txs":[], with its comma. The genesis text serves here because
  // adding transactions left the header fields of full unchanged.
  std::string header_only = kGenesis;
  header_only.erase(header_only.find(R"("Txs":[],)"), 9);
  EXPECT_EQ(w.str(), header_only);
  Block header = DecodeBlock(w.str()).value();
  EXPECT_TRUE(header.Txs.empty());
  // ComputeHash works from the decoded fields, not from the stored Hash, so equality shows that
  // the header text carries all the hash needs.
  EXPECT_EQ(header.ComputeHash().value(), g.ComputeHash().value());
}

TEST(JsonFormTest, ReadingIsCaseInsensitiveAndLenient) {
  // One input covers several rules: keys in odd case, null for bytes and for a string, an unknown
  // key with nested content, a missing Fee, and text after the first value.
  auto tx = DecodeTransaction(
      R"({"type":2,"PUBKEY":null,"nOnCe":3,"extra":{"x":[1,2]},"Pointer":null,"sig":"AQI="} trailing)");
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  EXPECT_EQ(tx->Type, 2);
  EXPECT_TRUE(tx->PubKey.empty());
  EXPECT_EQ(tx->Nonce, 3u);
  EXPECT_EQ(tx->Sig, (Bytes{1, 2}));
  EXPECT_EQ(tx->Fee, 0u);
}

TEST(JsonFormTest, Refusals) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The numbers sit just past a limit: 256 for uint8, 4294967296 for uint32, 9223372036854775808
  // for int64. Unpadded "AQI" is reported at byte 0, not where the text ends.
  const Case cases[] = {
      {R"({"Nonce":-1})",
       "json: cannot unmarshal number -1 into field Transaction.Nonce of type uint64"},
      {R"({"Nonce":1.5})",
       "json: cannot unmarshal number 1.5 into field Transaction.Nonce of type uint64"},
      {R"({"Nonce":"1"})",
       "json: cannot unmarshal string into field Transaction.Nonce of type uint64"},
      {R"({"Type":256})",
       "json: cannot unmarshal number 256 into field Transaction.Type of type uint8"},
      {R"({"ProofType":4294967296})",
       "json: cannot unmarshal number 4294967296 into field Transaction.ProofType of type uint32"},
      {R"({"TimeUTC":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field Transaction.TimeUTC of type "
       "int64"},
      {R"({"Sig":"AQI"})", "json: field Transaction.Sig: illegal base64 data at input byte 0"},
      {R"({"Sig":" AQI="})", "json: field Transaction.Sig: illegal base64 data at input byte 0"},
      {R"({"To":5})", "json: cannot unmarshal number 5 into field Transaction.To of type string"},
      {R"([1])", "json: cannot unmarshal array into value of type Transaction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = DecodeTransaction(c.json);
    ASSERT_FALSE(r.ok());
    EXPECT_ERROR(r, c.error);
  }
  // Cut-off and empty texts need only fail; their wording is left open here.
  EXPECT_FALSE(DecodeTransaction(R"({"Nonce":1)").ok());
  EXPECT_FALSE(DecodeTransaction("").ok());
  EXPECT_ERROR(DecodeBlock(R"({"Txs":{}})"),
               "json: cannot unmarshal object into field Block.Txs of type []Transaction");
}

TEST(JsonFormTest, BalanceReply) {
  auto r = DecodeBalanceReply(R"({"ADDR":"ab","Balance":18446744073709551615,"nonce":3,"x":[]})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->addr, "ab");
  EXPECT_EQ(r->balance, 18446744073709551615u);
  EXPECT_EQ(r->nonce, 3u);
  // The rule value_error changes only how a wrong value is refused, so null still reads as zeros.
  auto zero = DecodeBalanceReply("null", {.value_error = true});
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->nonce, 0u);

  struct Case {
    const char* json;
    json::ObjectRules rules;
    const char* error;
  };
  // The array [1,2] appears twice because its error depends on the rules: a field of type object
  // by default, a value of type balanceReply with value_error.
  const Case cases[] = {
      {R"({"balance":-1})",
       {},
       "json: cannot unmarshal number -1 into field balanceReply.balance of type uint64"},
      {R"({"nonce":"1"})",
       {},
       "json: cannot unmarshal string into field balanceReply.nonce of type uint64"},
      {R"({"addr":1})",
       {},
       "json: cannot unmarshal number 1 into field balanceReply.addr of type string"},
      {"[1,2]", {}, "json: cannot unmarshal array into field balanceReply of type object"},
      {"[1,2]",
       {.value_error = true},
       "json: cannot unmarshal array into value of type balanceReply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_ERROR(DecodeBalanceReply(c.json, c.rules), c.error);
  }
}

TEST(JsonFormTest, ALongTransactionListIsCheckedButNotKept) {
  const std::string text = R"({"Height":5,"Txs":[{},{"Nonce":2},{}],"Miner":"m"})";
  size_t count = 0;
  // The limit is inclusive: three elements with a limit of 3 are kept, with a limit of 2 all are
  // dropped, not just the third.
  auto kept = DecodeBlockLimited(text, 3, &count);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(kept->Txs.size(), 3u);

  auto over = DecodeBlockLimited(text, 2, &count);
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(over->Txs.empty());
  EXPECT_EQ(over->Height, 5u);
  // Miner comes after Txs in the text, so this shows that reading goes on past a dropped list.
  EXPECT_EQ(over->Miner, "m");

  // The elements are still read, so the decoding error is the one a full decode gives.
  const std::string bad = R"({"Txs":[{},{"Nonce":-1},{}],"Height":"x"})";
  // The bad Nonce is in the second element, past the limit of 1. Skipping that element would leave
  // the bad Height as the only error.
  EXPECT_EQ(DecodeBlockLimited(bad, 1, &count).error(), DecodeBlock(bad).error());
}

}  // namespace
}  // namespace norv::core
