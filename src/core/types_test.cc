#include "core/types.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/hex.h"
#include "core/keys.h"
#include "testing/core/records.h"
#include "testing/expect_error.h"

namespace norv::core {
namespace {

TEST(BlockHeaderTest, GenesisIs94BytesAndHashesToTheCheckpoint) {
  Block g = testing::GenesisHeader();
  EXPECT_EQ(g.HeaderBytes()->size(), 94u);
  EXPECT_EQ(HexEncode(g.ComputeHash().value()),
            "62899b4b6e72c5f848dbb16e71e3eee55312031108e9ef87134d9cdfe63c12b5");
  // The nonce sits at offset 54 + miner length.
  g.Miner = "abc";
  g.Nonce = 0x0102030405060708;
  Bytes hb = g.HeaderBytes().value();
  EXPECT_EQ(hb.size(), 97u);
  EXPECT_EQ(LoadBE64(hb.data() + NonceOffset(3)), 0x0102030405060708u);
}

TEST(BlockHeaderTest, EncodingRules) {
  Block b = testing::GenesisHeader();
  b.Miner = std::string(65535, 'a');
  EXPECT_EQ(b.HeaderBytes()->size(), 94u + 65535u);
  b.Miner.push_back('a');
  EXPECT_ERROR(b.ComputeHash(), "miner string too long");

  // An empty parent hash encodes as 32 zero bytes.
  Block empty_prev = testing::GenesisHeader();
  empty_prev.PrevHash.clear();
  EXPECT_EQ(empty_prev.ComputeHash().value(), testing::GenesisHeader().ComputeHash().value());

  Block short_prev = testing::GenesisHeader();
  short_prev.PrevHash.resize(31);
  EXPECT_ERROR(short_prev.HeaderBytes(), "prev hash must be 32 bytes");
  Block no_root = testing::GenesisHeader();
  no_root.MerkleRoot.clear();
  EXPECT_ERROR(no_root.HeaderBytes(), "merkle root must be 32 bytes");

  // Txs and Hash are not hashed.
  Block with_extras = testing::GenesisHeader();
  with_extras.Hash = Bytes(32, 7);
  with_extras.Txs.resize(2);
  EXPECT_EQ(with_extras.ComputeHash().value(), testing::GenesisHeader().ComputeHash().value());
}

// A signed transaction and the key of its sender.
struct Signed {
  testing::TestKey from;
  Transaction tx;
};

Signed SignedTransfer() {
  testing::TestKey k = testing::NewKey();
  return {
      k, testing::SignTransfer(k, std::string(40, 'a'), 5, 1000, 1, testing::kGenesisUnix).value()};
}

Signed SignedProof() {
  testing::TestKey k = testing::NewKey();
  return {k, testing::SignProof(k, 1000, 1, testing::kGenesisUnix, "ipfs://x").value()};
}

TEST(TransactionTest, SigningBytesLengths) {
  Signed t = SignedTransfer();
  EXPECT_EQ(t.tx.SigningBytes()->size(), 109u);
  Signed p = SignedProof();
  EXPECT_EQ(p.tx.SigningBytes()->size(), 97u + p.tx.Pointer.size());
  p.tx.Pointer.clear();
  EXPECT_EQ(p.tx.SigningBytes()->size(), 97u);
}

// Each mutation names a field and whether the signing bytes cover it for that type.
struct Mutation {
  const char* field;
  bool covered;
  std::function<void(Transaction&)> apply;
};

void CheckCoverage(const Signed& base, const std::vector<Mutation>& mutations) {
  Hash32 hash = base.tx.Hash().value();
  for (const auto& m : mutations) {
    SCOPED_TRACE(m.field);
    Transaction tx = base.tx;
    m.apply(tx);
    EXPECT_EQ(tx.Hash().value() != hash, m.covered);
    Status v = tx.Verify();
    if (m.covered) {
      EXPECT_ERROR(v, "bad signature");
    } else {
      EXPECT_TRUE(v.ok());
    }
  }
}

TEST(TransactionTest, SignatureCoversExactlyTheTypesFields) {
  std::vector<Mutation> common = {
      {"Nonce", true, [](Transaction& t) { t.Nonce++; }},
      {"Fee", true, [](Transaction& t) { t.Fee++; }},
      {"TimeUTC", true, [](Transaction& t) { t.TimeUTC--; }},
      {"PubKey", true, [](Transaction& t) { t.PubKey = Generate()->Pub; }},
  };
  std::vector<Mutation> transfer = common;
  transfer.push_back({"To", true, [](Transaction& t) { t.To[0] = 'b'; }});
  transfer.push_back({"Amount", true, [](Transaction& t) { t.Amount++; }});
  transfer.push_back({"Pointer", false, [](Transaction& t) { t.Pointer = "x"; }});
  transfer.push_back({"ProofHash", false, [](Transaction& t) { t.ProofHash = Bytes(32, 1); }});
  transfer.push_back({"ProofType", false, [](Transaction& t) { t.ProofType = 9; }});
  CheckCoverage(SignedTransfer(), transfer);

  std::vector<Mutation> proof = common;
  proof.push_back({"ProofHash", true, [](Transaction& t) { t.ProofHash[0] ^= 1; }});
  proof.push_back({"ProofType", true, [](Transaction& t) { t.ProofType++; }});
  proof.push_back({"Pointer", true, [](Transaction& t) { t.Pointer += "!"; }});
  proof.push_back({"To", false, [](Transaction& t) { t.To = "someone"; }});
  proof.push_back({"Amount", false, [](Transaction& t) { t.Amount = 77; }});
  // Mutating Sig leaves the hash but breaks verification: check it on its own below.
  CheckCoverage(SignedProof(), proof);

  Signed s = SignedTransfer();
  Transaction other = s.tx;
  other.Sig[5] ^= 0x40;
  EXPECT_EQ(other.Hash().value(), s.tx.Hash().value());
  EXPECT_ERROR(other.Verify(), "bad signature");
}

TEST(TransactionTest, ErrorsInOrder) {
  Signed p = SignedProof();
  p.tx.ProofHash.resize(31);
  EXPECT_ERROR(p.tx.Hash(), "proof_hash must be 32 bytes");
  Bytes sig_before = p.tx.Sig;
  EXPECT_ERROR(p.tx.Sign(p.from.key.Priv), "proof_hash must be 32 bytes");
  EXPECT_EQ(p.tx.Sig, sig_before);
  EXPECT_ERROR(p.tx.Verify(), "proof_hash must be 32 bytes");

  Transaction t = SignedTransfer().tx;
  t.Type = 7;
  EXPECT_ERROR(t.SigningBytes(), "unknown tx type");
  t.Sig.resize(63);
  EXPECT_ERROR(t.Verify(), "invalid signature size");
  t.PubKey.resize(31);
  EXPECT_ERROR(t.Verify(), "invalid pubkey size");
  EXPECT_ERROR(t.SigningBytes(), "pubkey must be 32 bytes");
  EXPECT_ERROR(t.FromAddress(), "invalid pubkey");
}

TEST(TransactionTest, SenderAddressMatchesAddressOfKey) {
  Signed s = SignedTransfer();
  std::string addr = s.tx.FromAddress().value();
  EXPECT_EQ(addr, AddressFromPub(s.from.key.Pub));
  EXPECT_TRUE(IsHex(addr, 40));
  EXPECT_EQ(addr.find_first_of("ABCDEF"), std::string::npos);
}

}  // namespace
}  // namespace norv::core
