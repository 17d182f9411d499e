/*
 * Fills in transactions field by field and passes them to one shared signing step, whose error
 * goes back to the caller in the Result. Nothing here records a test failure or needs a running
 * chain, and times and nonces come from the caller.
 */
#include "testing/core/records.h"

#include <utility>

#include "crypto/sha256.h"

namespace norv::testing {

TestKey NewKey() {
  TestKey k{core::Generate().value(), ""};
  k.addr = core::AddressFromPub(k.key.Pub);
  return k;
}

namespace {

// Owns its copy of the transaction, so on an error the half-made record is dropped and only the
// error is returned.
Result<core::Transaction> Signed(core::Transaction tx, const TestKey& from) {
  NORV_RETURN_IF_ERROR(tx.Sign(from.key.Priv));
  return tx;
}

}  // namespace

Result<core::Transaction> SignTransfer(const TestKey& from, const std::string& to, uint64_t amount,
                                       uint64_t fee, uint64_t nonce, int64_t time) {
  core::Transaction tx;
  tx.Type = core::TxTransfer;
  tx.PubKey = from.key.Pub;
  tx.Nonce = nonce;
  tx.Fee = fee;
  tx.TimeUTC = time;
  tx.To = to;
  tx.Amount = amount;
  return Signed(std::move(tx), from);
}

Result<core::Transaction> SignProof(const TestKey& from, uint64_t fee, uint64_t nonce, int64_t time,
                                    std::string pointer) {
  core::Transaction tx;
  tx.Type = core::TxProofCommit;
  tx.PubKey = from.key.Pub;
  tx.Nonce = nonce;
  tx.Fee = fee;
  tx.TimeUTC = time;
  tx.ProofHash = Bytes(32, 0xab);
  tx.ProofType = 1;
  tx.Pointer = std::move(pointer);
  return Signed(std::move(tx), from);
}

// Fields not set here keep the defaults of core::Block. No proof of work is solved, so a test that
// needs the hash must compute it.
core::Block GenesisHeader() {
  core::Block b;
  b.PrevHash = Bytes(32, 0);
  b.TimeUTC = kGenesisUnix;
  b.TargetBits = 18;
  auto root = crypto::Sha256("");
  b.MerkleRoot.assign(root.begin(), root.end());
  return b;
}

}  // namespace norv::testing
