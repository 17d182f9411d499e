// proof and verify: commit a file's SHA-256 digest to the chain, and check a file against a
// committed proof.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/file.h"
#include "base/hex.h"
#include "base/strings.h"
#include "core/keys.h"
#include "crypto/sha256.h"
#include "http/message.h"
#include "norvctl/commands.h"

namespace norv::norvctl {
namespace {

using namespace std::chrono_literals;

// The reply of /tx, as far as verify reads it.
struct proofTxResponse {
  static constexpr char kName[] = "proofTxResponse";
  std::string hash;
  std::string status;
  uint64_t block_height = 0;
  uint8_t type = 0;
  std::string from;
  uint64_t fee = 0;
  uint64_t nonce = 0;
  int64_t time_utc = 0;
  std::string proof_hash;
  uint32_t proof_type = 0;
  std::string pointer;

  Status ReadField(std::string_view key, json::Element v) {
    auto is = [key](std::string_view name) { return json::KeyEquals(key, name); };
    if (is("hash")) return json::ReadString(v, "proofTxResponse.hash", &hash);
    if (is("status")) return json::ReadString(v, "proofTxResponse.status", &status);
    if (is("block_height")) {
      return json::ReadUnsigned(v, "proofTxResponse.block_height", &block_height);
    }
    if (is("type")) return json::ReadUnsigned(v, "proofTxResponse.type", &type);
    if (is("from")) return json::ReadString(v, "proofTxResponse.from", &from);
    if (is("fee")) return json::ReadUnsigned(v, "proofTxResponse.fee", &fee);
    if (is("nonce")) return json::ReadUnsigned(v, "proofTxResponse.nonce", &nonce);
    if (is("time_utc")) return json::ReadInt(v, "proofTxResponse.time_utc", &time_utc);
    if (is("proof_hash")) return json::ReadString(v, "proofTxResponse.proof_hash", &proof_hash);
    if (is("proof_type")) return json::ReadUnsigned(v, "proofTxResponse.proof_type", &proof_type);
    if (is("pointer")) return json::ReadString(v, "proofTxResponse.pointer", &pointer);
    return Ok();
  }
};

// SHA-256 of the rest of the file, read in pieces: files larger than memory are fine.
Result<crypto::Digest> HashStream(InputFile& file) {
  crypto::Sha256Stream sha;
  std::vector<char> buf(1 << 16);
  for (;;) {
    auto n = file.Read(buf);
    if (!n.ok()) return n.error();
    if (*n == 0) return sha.Final();
    sha.Update(std::string_view(buf.data(), *n));
  }
}

// Equal without regard to letter case. ASCII folding is enough: no other character folds to a
// hexadecimal digit, and the file's digest is ASCII.
bool EqualFoldASCII(std::string_view a, std::string_view b) { return json::KeyEquals(a, b); }

// Writes "error...: TEXT" to standard error and ends with the status. The text often holds what
// the node sent (its reason phrase and body), so it is written inert, as one line.
[[noreturn]] void VerifyFail(std::string_view text, int status) {
  std::string line = InertText(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  Exit(status);
}

}  // namespace

void proof(const std::vector<std::string>& args) {
  ProofFlags flags;
  ParseOrExit(flags.set, args);
  auto kp = core::LoadPrivateKey(*flags.key);
  if (!kp.ok()) Abort(kp.error());

  auto file = InputFile::OpenRegular(*flags.file);
  if (!file.ok()) Abort(file.error());
  auto digest = HashStream(*file);
  if (!digest.ok()) Abort(digest.error());

  core::Transaction tx;
  tx.TimeUTC = static_cast<int64_t>(std::time(nullptr));
  tx.Type = core::TxProofCommit;
  tx.PubKey = kp->Pub;
  tx.Nonce = *flags.nonce;
  tx.Fee = *flags.fee;
  tx.ProofHash.assign(digest->begin(), digest->end());
  tx.ProofType = static_cast<uint32_t>(*flags.ptype);  // the low 32 bits
  tx.Pointer = *flags.ptr;
  if (Status s = tx.Sign(kp->Priv); !s.ok()) Abort(s.error());

  postJSON(*flags.rpc + "/submitTx", tx);
  fmt::print("proof committed: {}\n", HexEncode(*digest));
}

void verifyProof(const std::vector<std::string>& args) {
  VerifyFlags flags;
  ParseOrExit(flags.set, args);
  if (TrimSpace(*flags.file).empty()) VerifyFail("error: -file is required", 2);
  if (TrimSpace(*flags.tx).empty()) VerifyFail("error: -tx is required", 2);

  auto file = InputFile::OpenRegular(*flags.file);
  if (!file.ok()) VerifyFail("error: " + file.error().message(), 1);
  auto digest = HashStream(*file);
  if (!digest.ok()) VerifyFail("error hashing file: " + digest.error().message(), 1);
  const std::string file_digest = HexEncode(*digest);

  std::string_view rpc = *flags.rpc;
  while (!rpc.empty() && rpc.back() == '/') rpc.remove_suffix(1);
  static const http::Client client(10s);
  auto res = client.Get(fmt::format("{}/tx?id={}", rpc, TrimSpace(*flags.tx)), kMaxReplyBytes);
  if (!res.ok()) VerifyFail("error querying node: " + res.error().message(), 1);
  if (res->status != 200) {
    std::string_view reason = res->reason;
    if (reason.empty()) reason = http::StatusText(static_cast<int>(res->status));
    std::string status_text = fmt::format("{} {}", res->status, reason);
    std::string_view body = std::string_view(res->body).substr(0, 4096);
    VerifyFail(fmt::format("error: node returned {}: {}", TrimSpace(status_text), TrimSpace(body)),
               1);
  }
  proofTxResponse tx;
  if (Status s = DecodeRecord(res->body, &tx); !s.ok()) {
    VerifyFail("error decoding node response: " + s.error().message(), 1);
  }
  if (tx.type != core::TxProofCommit) {
    VerifyFail("error: transaction is not a Norv proof transaction", 1);
  }
  if (TrimSpace(tx.proof_hash).empty()) VerifyFail("error: proof transaction has no proof hash", 1);

  // Every text of the reply is shown inert: a pointer holding a line feed and an escape sequence
  // could otherwise print a verdict line of its own and hide the real one.
  std::string out =
      fmt::format("Transaction : {}\nStatus      : {}\n", InertText(tx.hash), InertText(tx.status));
  if (tx.status == "confirmed") out += fmt::format("Block       : {}\n", tx.block_height);
  out += fmt::format("Proof Type  : {}\n", tx.proof_type);
  if (!tx.pointer.empty()) out += fmt::format("Pointer     : {}\n", InertText(tx.pointer));
  out +=
      fmt::format("File SHA256 : {}\nChain SHA256: {}\n\n", file_digest, InertText(tx.proof_hash));
  if (EqualFoldASCII(file_digest, tx.proof_hash)) {
    fmt::print("{}VERIFIED: file matches Norv proof\n", out);
    return;
  }
  fmt::print("{}NOT VERIFIED: file does not match Norv proof\n", out);
  Exit(1);
}

}  // namespace norv::norvctl
