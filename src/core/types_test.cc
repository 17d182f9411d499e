/*
 * Pins the byte layouts of block headers and transactions, and which fields their hashes and
 * signatures depend on. Fixed expected values guard the layout itself, while the mutation tests
 * change one field at a time and watch hash and verification together. The helpers SignedTransfer
 * and SignedProof make a fresh key on each call, so tests that compare with fixed text use a
 * constant key instead.
 */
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
  // Eight different bytes, so a read that is shifted or in the wrong byte order can't match.
  g.Nonce = 0x0102030405060708;
  Bytes hb = g.HeaderBytes().value();
  EXPECT_EQ(hb.size(), 97u);
  EXPECT_EQ(LoadBE64(hb.data() + NonceOffset(3)), 0x0102030405060708u);
}

TEST(BlockHeaderTest, EncodingRules) {
  Block b = testing::GenesisHeader();
  // The longest miner text the 16-bit length can express; one more byte must fail, and ComputeHash
  // must pass that error on.
  b.Miner = std::string(65535, 'a');
  EXPECT_EQ(b.HeaderBytes()->size(), 94u + 65535u);
  b.Miner.push_back('a');
  EXPECT_ERROR(b.ComputeHash(), "miner string too long");

  // An empty parent hash encodes as 32 zero bytes.
  Block empty_prev = testing::GenesisHeader();
  empty_prev.PrevHash.clear();
  EXPECT_EQ(empty_prev.ComputeHash().value(), testing::GenesisHeader().ComputeHash().value());

  // Empty is the one length besides 32 that a parent hash may have; the Merkle root below has no
  // such exception.
  Block short_prev = testing::GenesisHeader();
  short_prev.PrevHash.resize(31);
  EXPECT_ERROR(short_prev.HeaderBytes(), "prev hash must be 32 bytes");
  Block no_root = testing::GenesisHeader();
  no_root.MerkleRoot.clear();
  EXPECT_ERROR(no_root.HeaderBytes(), "merkle root must be 32 bytes");

  // Txs and Hash are not hashed.
  Block with_extras = testing::GenesisHeader();
  with_extras.Hash = Bytes(32, 7);
  // These default transactions have Type 0, which SigningBytes rejects, so the header hash could
  // not succeed if it encoded them.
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
  // The 40-character recipient gives the length expected below: 61 + 40 + 8 = 109 bytes.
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
  // This makes the signature stale, which doesn't matter as only the length is checked: the
  // pointer's 4-byte length prefix stays when its text is gone.
  p.tx.Pointer.clear();
  EXPECT_EQ(p.tx.SigningBytes()->size(), 97u);
}

// Known answers, computed apart from this code from the byte layout: the signing bytes, hash and
// signature of a transfer and of a proof (negative time, non-empty pointer) under the RFC 8032
// test 1 key (seed then public key).
TEST(TransactionTest, SigningBytesHashAndSignatureKnownAnswers) {
  const Bytes priv = HexDecode(
                         "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
                         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
                         .value();
  // The 64-byte private key is the seed followed by the public key, so its back half is the key
  // the transactions must carry.
  const Bytes pub(priv.begin() + 32, priv.end());
  struct Case {
    const char* name;
    Transaction tx;
    const char* signing_bytes;
    const char* hash;
    const char* sig;
  };
  Transaction transfer;
  transfer.Type = TxTransfer;
  transfer.PubKey = pub;
  transfer.Nonce = 7;
  transfer.Fee = 1000;
  transfer.TimeUTC = 1786665690;
  // Encoded as 40 text characters (length 0x28), not as the 20 bytes the hex stands for.
  transfer.To = "665d0698dbc8fb95afc25c3a4d9cf280d87a585b";
  transfer.Amount = 250000000;
  Transaction proof;
  proof.Type = TxProofCommit;
  proof.PubKey = pub;
  proof.Nonce = 8;
  proof.Fee = 2000;
  // A negative time is written as its two's complement: 2^64 - 5 is fffffffffffffffb.
  proof.TimeUTC = -5;
  proof.ProofHash =
      HexDecode("7365d029861e32c521f8089b00a6fb32daf0615025b69b599d1ce53501b845c2").value();
  proof.ProofType = 3;
  proof.Pointer = "ipfs://x";
  const Case cases[] = {
      {"transfer", transfer,
       "01"                                                                // type
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"  // public key
       "0000000000000007"                                                  // nonce
       "00000000000003e8"                                                  // fee
       "000000006a7e5ada"                                                  // time
       "00000028"                                                          // length of To
       "36363564303639386462633866623935616663323563336134643963663238"    // To ...
       "306438376135383562"                                                // ... as text
       "000000000ee6b280",                                                 // amount
       "cf32092c0bcd3b742b7bc3a93fbb5c8eda60cf4314397bb04ea0317b193b5ac3",
       "0793317c387615e0a71268ff79ff0937f51a8aaae24460fe9c4ad2bc576c1ab8"
       "bd4e65874068f72cc9ff9fe6c9ab90c5b6113339e608d34ac9f922b460c0800e"},
      {"proof", proof,
       "02"                                                                // type
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"  // public key
       "0000000000000008"                                                  // nonce
       "00000000000007d0"                                                  // fee
       "fffffffffffffffb"                                                  // time -5
       "7365d029861e32c521f8089b00a6fb32daf0615025b69b599d1ce53501b845c2"  // proof hash
       "00000003"                                                          // proof type
       "00000008"                                                          // pointer length
       "697066733a2f2f78",                                                 // pointer
       "986fa451a6e8d0c30fd83bf44a80039a48a989812e4c1fdab7866e78cc28d15f",
       "e84989120223f3c61b18321ec70724e9ede69802938d430353b583e02bd26f10"
       "9e7b3a0366e66d3170fe3e7cbb2fb5fb9a6fe0107dbea0a391b0f83af36f0808"},
  };
  // By value, because Sign writes Sig and the table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexEncode(c.tx.SigningBytes().value()), c.signing_bytes);
    EXPECT_EQ(HexEncode(c.tx.Hash().value()), c.hash);
    // Ed25519 signing is deterministic, so the signature can be compared with fixed text.
    ASSERT_TRUE(c.tx.Sign(priv).ok());
    EXPECT_EQ(HexEncode(c.tx.Sig), c.sig);
    EXPECT_TRUE(c.tx.Verify().ok());
  }
}

// Each mutation names a field and whether the signing bytes cover it for that type.
struct Mutation {
  const char* field;
  // True: changing the field changes the hash and breaks the signature. False: both stay as they
  // were.
  bool covered;
  std::function<void(Transaction&)> apply;
};

// Applies each mutation to a fresh copy of the signed base, so that changes don't add up and a
// failure points to one field. A mutation must leave the transaction encodable: with a wrong size
// or type there would be no hash to compare, and Verify would report that error instead of "bad
// signature".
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
  // The replaced PubKey is another well-formed key, so the size checks pass and it is the
  // signature check that fails.
  std::vector<Mutation> common = {
      {"Nonce", true, [](Transaction& t) { t.Nonce++; }},
      {"Fee", true, [](Transaction& t) { t.Fee++; }},
      {"TimeUTC", true, [](Transaction& t) { t.TimeUTC--; }},
      {"PubKey", true, [](Transaction& t) { t.PubKey = Generate()->Pub; }},
  };
  std::vector<Mutation> transfer = common;
  // The base recipient is all 'a', so writing 'b' is a real change.
  transfer.push_back({"To", true, [](Transaction& t) { t.To[0] = 'b'; }});
  transfer.push_back({"Amount", true, [](Transaction& t) { t.Amount++; }});
  transfer.push_back({"Pointer", false, [](Transaction& t) { t.Pointer = "x"; }});
  // A transfer's encoding skips the proof fields, so even a filled-in ProofHash leaves its hash
  // and signature valid.
  transfer.push_back({"ProofHash", false, [](Transaction& t) { t.ProofHash = Bytes(32, 1); }});
  transfer.push_back({"ProofType", false, [](Transaction& t) { t.ProofType = 9; }});
  CheckCoverage(SignedTransfer(), transfer);

  std::vector<Mutation> proof = common;
  // Flips a bit and keeps 32 bytes; another length would stop at the encoding.
  proof.push_back({"ProofHash", true, [](Transaction& t) { t.ProofHash[0] ^= 1; }});
  proof.push_back({"ProofType", true, [](Transaction& t) { t.ProofType++; }});
  proof.push_back({"Pointer", true, [](Transaction& t) { t.Pointer += "!"; }});
  proof.push_back({"To", false, [](Transaction& t) { t.To = "someone"; }});
  proof.push_back({"Amount", false, [](Transaction& t) { t.Amount = 77; }});
  // Mutating Sig leaves the hash but breaks verification: check it on its own below.
  CheckCoverage(SignedProof(), proof);

  // Sig can't go through CheckCoverage, which expects hash and verification to change together:
  // here the hash stays and only verification fails.
  Signed s = SignedTransfer();
  Transaction other = s.tx;
  other.Sig[5] ^= 0x40;
  EXPECT_EQ(other.Hash().value(), s.tx.Hash().value());
  EXPECT_ERROR(other.Verify(), "bad signature");
}

// Adds defects one after another to show which check speaks first. In the second half each new
// defect is caught by Verify ahead of the earlier ones: signature size before type, key size
// before signature size.
TEST(TransactionTest, ErrorsInOrder) {
  Signed p = SignedProof();
  p.tx.ProofHash.resize(31);
  EXPECT_ERROR(p.tx.Hash(), "proof_hash must be 32 bytes");
  Bytes sig_before = p.tx.Sig;
  EXPECT_ERROR(p.tx.Sign(p.from.key.Priv), "proof_hash must be 32 bytes");
  // Sign encodes before it touches Sig, so a failed call keeps the old signature.
  EXPECT_EQ(p.tx.Sig, sig_before);
  // Key and signature still have the right sizes, so Verify gets as far as the encoding and
  // returns its error.
  EXPECT_ERROR(p.tx.Verify(), "proof_hash must be 32 bytes");

  Transaction t = SignedTransfer().tx;
  t.Type = 7;
  EXPECT_ERROR(t.SigningBytes(), "unknown tx type");
  t.Sig.resize(63);
  EXPECT_ERROR(t.Verify(), "invalid signature size");
  t.PubKey.resize(31);
  EXPECT_ERROR(t.Verify(), "invalid pubkey size");
  // The same 31-byte key gets a different message from Verify, SigningBytes and FromAddress;
  // callers that match on text depend on the method they called.
  EXPECT_ERROR(t.SigningBytes(), "pubkey must be 32 bytes");
  EXPECT_ERROR(t.FromAddress(), "invalid pubkey");
}

TEST(TransactionTest, SenderAddressMatchesAddressOfKey) {
  Signed s = SignedTransfer();
  std::string addr = s.tx.FromAddress().value();
  EXPECT_EQ(addr, AddressFromPub(s.from.key.Pub));
  EXPECT_TRUE(IsHex(addr, 40));
  // Addresses are compared as text, so the letter case is pinned too.
  EXPECT_EQ(addr.find_first_of("ABCDEF"), std::string::npos);
}

}  // namespace
}  // namespace norv::core
