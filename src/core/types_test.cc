#include "core/types.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/hex.h"
#include "core/keys.h"

namespace norv::core {
namespace {

Block GenesisHeader() {
  Block b;
  b.PrevHash = Bytes(32, 0);
  b.TimeUTC = 1786665600;
  b.TargetBits = 18;
  auto root = crypto::Sha256("");
  b.MerkleRoot.assign(root.begin(), root.end());
  return b;
}

TEST(BlockHeaderTest, GenesisIs94BytesAndHashesToTheCheckpoint) {
  Block g = GenesisHeader();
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
  Block b = GenesisHeader();
  b.Miner = std::string(65535, 'a');
  EXPECT_EQ(b.HeaderBytes()->size(), 94u + 65535u);
  b.Miner.push_back('a');
  EXPECT_EQ(b.ComputeHash().error().message(), "miner string too long");

  // An empty parent hash encodes as 32 zero bytes.
  Block empty_prev = GenesisHeader();
  empty_prev.PrevHash.clear();
  EXPECT_EQ(empty_prev.ComputeHash().value(), GenesisHeader().ComputeHash().value());

  Block short_prev = GenesisHeader();
  short_prev.PrevHash.resize(31);
  EXPECT_EQ(short_prev.HeaderBytes().error().message(), "prev hash must be 32 bytes");
  Block no_root = GenesisHeader();
  no_root.MerkleRoot.clear();
  EXPECT_EQ(no_root.HeaderBytes().error().message(), "merkle root must be 32 bytes");

  // Txs and Hash are not hashed.
  Block with_extras = GenesisHeader();
  with_extras.Hash = Bytes(32, 7);
  with_extras.Txs.resize(2);
  EXPECT_EQ(with_extras.ComputeHash().value(), GenesisHeader().ComputeHash().value());
}

struct Signed {
  KeyPair key;
  Transaction tx;
};

Signed SignedTransfer() {
  Signed s{Generate().value(), {}};
  s.tx.Type = TxTransfer;
  s.tx.PubKey = s.key.Pub;
  s.tx.Nonce = 1;
  s.tx.Fee = 1000;
  s.tx.TimeUTC = 1786665600;
  s.tx.To = std::string(40, 'a');
  s.tx.Amount = 5;
  EXPECT_TRUE(s.tx.Sign(s.key.Priv).ok());
  return s;
}

Signed SignedProof() {
  Signed s{Generate().value(), {}};
  s.tx.Type = TxProofCommit;
  s.tx.PubKey = s.key.Pub;
  s.tx.Nonce = 1;
  s.tx.Fee = 1000;
  s.tx.TimeUTC = 1786665600;
  s.tx.ProofHash = Bytes(32, 9);
  s.tx.ProofType = 3;
  s.tx.Pointer = "ipfs://x";
  EXPECT_TRUE(s.tx.Sign(s.key.Priv).ok());
  return s;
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
      EXPECT_EQ(v.error().message(), "bad signature");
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
  EXPECT_EQ(other.Verify().error().message(), "bad signature");
}

TEST(TransactionTest, ErrorsInOrder) {
  Signed p = SignedProof();
  p.tx.ProofHash.resize(31);
  EXPECT_EQ(p.tx.Hash().error().message(), "proof_hash must be 32 bytes");
  Bytes sig_before = p.tx.Sig;
  EXPECT_EQ(p.tx.Sign(p.key.Priv).error().message(), "proof_hash must be 32 bytes");
  EXPECT_EQ(p.tx.Sig, sig_before);
  EXPECT_EQ(p.tx.Verify().error().message(), "proof_hash must be 32 bytes");

  Transaction t = SignedTransfer().tx;
  t.Type = 7;
  EXPECT_EQ(t.SigningBytes().error().message(), "unknown tx type");
  t.Sig.resize(63);
  EXPECT_EQ(t.Verify().error().message(), "invalid signature size");
  t.PubKey.resize(31);
  EXPECT_EQ(t.Verify().error().message(), "invalid pubkey size");
  EXPECT_EQ(t.SigningBytes().error().message(), "pubkey must be 32 bytes");
  EXPECT_EQ(t.FromAddress().error().message(), "invalid pubkey");
}

TEST(TransactionTest, SenderAddressMatchesAddressOfKey) {
  Signed s = SignedTransfer();
  std::string addr = s.tx.FromAddress().value();
  EXPECT_EQ(addr, AddressFromPub(s.key.Pub));
  EXPECT_TRUE(IsHex(addr, 40));
  EXPECT_EQ(addr.find_first_of("ABCDEF"), std::string::npos);
}

}  // namespace
}  // namespace norv::core
