// proof, verify and receipt: commit a file's SHA-256 digest to the chain, check a file against a
// committed proof (through a node, or offline against a receipt), and fetch a proof's receipt.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/file.h"
#include "base/hex.h"
#include "base/strings.h"
#include "core/json_form.h"
#include "core/keys.h"
#include "crypto/sha256.h"
#include "http/message.h"
#include "norvctl/commands.h"
#include "norvctl/receipt.h"

namespace norv::norvctl {
namespace {

using namespace std::chrono_literals;

// The reply of /tx, as far as verify reads it.
struct proofTxResponse {
  // Used where the type must be named in text, while ReadField spells out the full name of each
  // field itself.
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

  // Keys match without regard to letter case, and a key not named here is passed over with Ok, so
  // a node may add fields to its reply. A field the reply lacks keeps its initial value, which is
  // why verifyProof tests for an empty proof_hash.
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
    NORV_ASSIGN_OR_RETURN(size_t n, file.Read(buf));
    // A read of zero bytes is the end of the file. An empty file ends here on the first turn and
    // gets the digest of no input, not an error.
    if (n == 0) return sha.Final();
    // Just the first n bytes are fresh: after a short read the rest of the buffer still holds the
    // piece before, and hashing it would change the digest.
    sha.Update(std::string_view(buf.data(), n));
  }
}

// Equal without regard to letter case. ASCII folding is enough: no other character folds to a
// hexadecimal digit, and the file's digest is ASCII.
bool EqualFoldASCII(std::string_view a, std::string_view b) { return json::KeyEquals(a, b); }

// Writes "error...: TEXT" to standard error and ends with the status. The text often holds what
// the node sent (its reason phrase and body), so it is written inert, as one line. With -json,
// {"error": TEXT} without its leading "error: ".
[[noreturn]] void VerifyFail(std::string_view text, int status) {
  std::string_view bare = text;
  // The 7 is the length of "error: ". A text such as "error querying node: ..." lacks that exact
  // prefix and goes into the JSON whole.
  if (bare.starts_with("error: ")) bare.remove_prefix(7);
  FailWith(text, bare, status);
}

// The node's base URL without its trailing "/" characters.
std::string_view RpcBase(std::string_view rpc) {
  while (!rpc.empty() && rpc.back() == '/') rpc.remove_suffix(1);
  // The view points into the caller's string, which must outlive it.
  return rpc;
}

// The client of verify's and receipt's requests: 10 s over the whole exchange.
const http::Client& ProofClient() {
  static const http::Client client(10s);
  return client;
}

// "error: node returned STATUS REASON: BODY" for an answer other than 200, as verify writes it.
std::string NodeReturned(const http::ClientResponse& res) {
  std::string_view reason = res.reason;
  // A response may come without a reason phrase; the standard text for its code then stands in.
  // Should that be empty too, the trimming below drops the space left after the number.
  if (reason.empty()) reason = http::StatusText(static_cast<int>(res.status));
  std::string status_text = fmt::format("{} {}", res.status, reason);
  std::string_view body = std::string_view(res.body).substr(0, 4096);
  return fmt::format("error: node returned {}: {}", TrimSpace(status_text), TrimSpace(body));
}

// Receipts are a few kilobytes; a larger file is not one.
constexpr size_t kMaxReceiptBytes = 1 << 20;

// The reply of /network, as far as verify reads it.
struct networkHeight {
  static constexpr char kName[] = "networkHeight";
  uint64_t height = 0;
  Status ReadField(std::string_view key, json::Element v) {
    if (json::KeyEquals(key, "height"))
      return json::ReadUnsigned(v, "networkHeight.height", &height);
    return Ok();
  }
};

// What the node said of a receipt's block: the report's lines, whether the block is on its main
// chain, and then its confirmations.
struct MainChainAnswer {
  std::string lines;
  bool on_main = false;
  // Has a meaning only when on_main is true; the answers for a block off the main chain leave it
  // at 0.
  uint64_t confirmations = 0;
};

// Asks the node whether the receipt's block is on its main chain at its height.
MainChainAnswer AskMainChain(std::string_view rpc, const Receipt& r) {
  // VerifyReceipt calls this after the receipt's own checks have passed, so the block hash
  // compared here is already known to be the hash of the receipt's header. A negative answer, 404
  // included, is returned for the report, while a node that cannot be asked or understood ends the
  // command through VerifyFail.
  const uint64_t height = r.block.Height;
  auto res = ProofClient().Get(fmt::format("{}/block?height={}", rpc, height), kMaxReplyBytes);
  if (!res.ok()) VerifyFail("error querying node: " + res.error().message(), 1);
  if (res->status == 404) {
    return {fmt::format("Main chain  : no, the node's chain does not reach height {}\n", height),
            false};
  }
  if (res->status != 200) VerifyFail(NodeReturned(*res), 1);
  auto block = core::DecodeBlock(res->body);
  if (!block.ok()) VerifyFail("error decoding node response: " + block.error().message(), 1);
  // The height alone does not settle it, since a reorganisation can put another block there; the
  // hash decides.
  if (block->Hash != r.block.Hash) {
    return {fmt::format("Main chain  : no, the node has another block at height {}\n", height),
            false};
  }
  networkHeight head;
  if (Status s = getJSON(ProofClient(), fmt::format("{}/network", rpc), kMaxReplyBytes, &head);
      !s.ok()) {
    VerifyFail("error querying node: " + s.error().message(), 1);
  }
  // The block itself counts as one: with the block at 100 and the head at 104 this gives 104 - 100
  // + 1 = 5. The head is asked for after the block and can be lower by then; the test keeps the
  // unsigned subtraction from wrapping and gives 0.
  const uint64_t confirmations = head.height >= height ? head.height - height + 1 : 0;
  return {fmt::format("Main chain  : yes, block {} of the node's main chain\n"
                      "Confirmations: {}\n",
                      height, confirmations),
          true, confirmations};
}

// verify -receipt: every check on the file and the receipt alone, then, with -rpc, the node's
// answer on the block.
void VerifyReceipt(const VerifyFlags& flags) {
  // Whatever stops the check from being made, such as an unreadable file or a malformed receipt,
  // ends in VerifyFail. A check that was made and failed gives the full report with NOT VERIFIED
  // and its reason. Both end with status 1.
  auto file = InputFile::OpenRegular(*flags.file);
  if (!file.ok()) VerifyFail("error: " + file.error().message(), 1);
  auto digest = HashStream(*file);
  if (!digest.ok()) VerifyFail("error hashing file: " + digest.error().message(), 1);
  auto text = ReadRegularFile(*flags.receipt, kMaxReceiptBytes);
  if (!text.ok()) VerifyFail("error: " + text.error().message(), 1);
  auto r = DecodeReceipt(*text);
  if (!r.ok()) VerifyFail("error decoding receipt: " + r.error().message(), 1);
  if (r->tx.Type != core::TxProofCommit) {
    VerifyFail("error: transaction is not a Norv proof transaction", 1);
  }
  if (r->tx.ProofHash.empty()) VerifyFail("error: proof transaction has no proof hash", 1);
  // The hash is computed from the transaction in the receipt, so the report names what the receipt
  // really holds. With -tx it must also be the one asked for; without -tx, any proof transaction
  // will do.
  auto tx_hash = r->tx.Hash();
  const std::string hash = tx_hash.ok() ? HexEncode(*tx_hash) : "";
  const std::string wanted(TrimSpace(*flags.tx));
  if (!wanted.empty() && wanted != hash) {
    VerifyFail(fmt::format("error: the receipt is for transaction {}, not {}", hash, wanted), 1);
  }

  const bool stamped = r->stamp.has_value();

  // With -json, the same report as one object.
  json::Writer w;
  // Filled in beside the text report in both modes and left open, because the answer on the main
  // chain can still add keys. The verdict lambda closes and prints it, so it must run at most
  // once.
  w.BeginObject();
  w.Key("tx").String(hash).Key("status").String("confirmed").Key("block").Uint(r->block.Height);
  w.Key("proof_type").Uint(r->tx.ProofType);
  if (!r->tx.Pointer.empty()) w.Key("pointer").String(r->tx.Pointer);
  w.Key("file_sha256").String(HexEncode(*digest));
  w.Key("chain_sha256").String(HexEncode(r->tx.ProofHash));
  w.Key("checked").String("offline");
  w.Key("receipt").String(stamped ? "stamp" : "single-file");
  w.Key("block_hash").String(HexEncode(r->block.Hash));
  w.Key("block_time").Int(r->block.TimeUTC);
  if (stamped) {
    w.Key("name").String(r->stamp->name);
    w.Key("stamp_index").Uint(r->stamp->index).Key("stamp_count").Uint(r->stamp->count);
    w.Key("stamp_sha256").String(HexEncode(r->stamp->digest));
    w.Key("stamp_root").String(HexEncode(r->stamp->root));
  }
  // With verified false this ends the program after printing, so the text output that follows such
  // a call is not reached with -json.
  auto verdict = [&w](bool verified, std::string_view reason) {
    w.Key("verified").Bool(verified);
    if (!verified) w.Key("reason").String(reason);
    PrintJSON(w.EndObject().Take());
    if (!verified) Exit(1);
  };

  // The text report is gathered in one string and printed together with its verdict, so an error
  // from the node on the way leaves no half report. "confirmed" is fixed text: a receipt without a
  // block is already refused by DecodeReceipt.
  std::string out = fmt::format("Transaction : {}\nStatus      : confirmed\nBlock       : {}\n",
                                hash, r->block.Height);
  out += fmt::format("Block time  : {}\n", UtcTimeText(r->block.TimeUTC));
  out += fmt::format("Proof Type  : {}\n", r->tx.ProofType);
  if (!r->tx.Pointer.empty()) out += fmt::format("Pointer     : {}\n", InertText(r->tx.Pointer));
  if (stamped) {
    // The index counts from 0 and the report from 1: index 0 with a count of 3 reads "1 of 3 in
    // the stamp".
    out += fmt::format("Stamped file: {}, {} of {} in the stamp\n", InertText(r->stamp->name),
                       r->stamp->index + 1, r->stamp->count);
  }
  out += fmt::format("File SHA256 : {}\n", HexEncode(*digest));
  if (stamped) out += fmt::format("Stamp root  : {}\n", HexEncode(r->stamp->root));
  out += fmt::format("Chain SHA256: {}\n", HexEncode(r->tx.ProofHash));
  out += fmt::format("Checked     : {} receipt, offline, against the receipt's block {}\n",
                     stamped ? "stamp" : "single-file", HexEncode(r->block.Hash));
  // For a stamp, the file is held against the stamp's own digest and the chain's proof hash
  // against the stamp root; for a single-file receipt the file's digest must itself be the proof
  // hash. So the file and chain digests of a verified stamp report can differ.
  const Status checked =
      stamped ? CheckStampReceipt(*r, *digest, *flags.file) : CheckReceipt(*r, *digest);
  if (!checked.ok()) {
    if (JsonOutput()) verdict(false, checked.error().message());
    fmt::print("{}\nNOT VERIFIED: {}\n", out, checked.error().message());
    Exit(1);
  }
  // The node is asked only when -rpc was set, and only after the offline checks have passed. A
  // receipt that is sound in itself still fails here if its block is not on the node's main chain.
  if (flags.set.IsSet("rpc")) {
    MainChainAnswer main = AskMainChain(RpcBase(*flags.rpc), *r);
    out += main.lines;
    w.Key("main_chain").Bool(main.on_main);
    if (main.on_main) w.Key("confirmations").Uint(main.confirmations);
    if (!main.on_main) {
      std::string reason =
          fmt::format("block is not on the node's main chain at height {}", r->block.Height);
      if (JsonOutput()) verdict(false, reason);
      fmt::print("{}\nNOT VERIFIED: {}\n", out, reason);
      Exit(1);
    }
  }
  if (JsonOutput()) return verdict(true, "");
  fmt::print("{}\nVERIFIED: file matches Norv proof\n", out);
}

// One row of /proofs.
struct proofRow {
  std::string hash;
  std::string status;
  uint64_t height = 0;
  std::string sender;
  Status ReadField(std::string_view key, json::Element v) {
    auto is = [key](std::string_view name) { return json::KeyEquals(key, name); };
    if (is("hash")) return json::ReadString(v, "proofRow.hash", &hash);
    if (is("status")) return json::ReadString(v, "proofRow.status", &status);
    if (is("height")) return json::ReadUnsigned(v, "proofRow.height", &height);
    if (is("sender")) return json::ReadString(v, "proofRow.sender", &sender);
    return Ok();
  }
};

// The reply of /proofs.
struct proofsResponse {
  static constexpr char kName[] = "proofsResponse";
  std::vector<proofRow> proofs;
  Status ReadField(std::string_view key, json::Element v) {
    if (!json::KeyEquals(key, "proofs")) return Ok();
    // If the key comes twice, the later list replaces the earlier one instead of adding to it.
    proofs.clear();
    return json::ForEachItem(
        v, "proofsResponse.proofs", "[]proofRow", [this](json::Element entry) -> Status {
          // An entry other than an object, null included, ends the decoding with an error, so it
          // cannot become a row of empty fields.
          if (!entry.is_object())
            return json::TypeError(entry, "proofsResponse.proofs", "proofRow");
          proofRow& row = proofs.emplace_back();
          return json::ForEachField(
              entry, [&row](std::string_view k, json::Element e) { return row.ReadField(k, e); });
        });
  }
};

// The transaction of the earliest confirmed proof of the digest, as the node lists them; when
// there are several proofs, says so and lists them.
std::string FindProofOfDigest(std::string_view rpc, const crypto::Digest& digest) {
  proofsResponse found;
  const std::string url = fmt::format("{}/proofs?digest={}", rpc, HexEncode(digest));
  auto res = ProofClient().Get(url, kMaxReplyBytes);
  if (!res.ok()) VerifyFail("error querying node: " + res.error().message(), 1);
  if (res->status != 200) VerifyFail(NodeReturned(*res), 1);
  if (Status s = DecodeRecord(res->body, &found); !s.ok()) {
    VerifyFail("error decoding node response: " + s.error().message(), 1);
  }
  const proofRow* earliest = nullptr;
  size_t pending = 0;
  for (const auto& row : found.proofs) {
    if (row.status != "confirmed") {
      ++pending;
    } else if (earliest == nullptr || row.height < earliest->height) {
      // On equal heights the row listed first stays: heights 120, 90, 90 give the second row. The
      // pointer stays good because the list is not changed after this.
      earliest = &row;
    }
  }
  if (earliest == nullptr) {
    VerifyFail(pending == 0 ? std::string("error: no proof of this file is known to the node")
                            : fmt::format("error: no confirmed proof of this file yet ({} pending)",
                                          pending),
               1);
  }
  // The hash becomes part of the receipt command's next request and of its default file name, so a
  // listed text other than 64 hex digits stops here.
  if (!IsHex(earliest->hash, 64)) VerifyFail("error: node listed an invalid transaction hash", 1);
  // Left out with -json, so that the listing does not mix with the JSON object on standard output.
  if (found.proofs.size() > 1 && !JsonOutput()) {
    std::string list = fmt::format(
        "{} proofs commit this file; taking the earliest confirmed one:\n", found.proofs.size());
    for (const auto& row : found.proofs) {
      list += fmt::format("  {}  {}", InertText(row.hash), InertText(row.status));
      if (row.status == "confirmed") list += fmt::format(" at height {}", row.height);
      list += fmt::format("  from {}\n", InertText(row.sender));
    }
    fmt::print("{}", list);
  }
  return earliest->hash;
}

}  // namespace

// Gives the calendar time and then the number it came from: 0 gives "1970-01-01 00:00:00 UTC (0)".
// If the year is too large for gmtime_r, the buffer stays empty and just the number in parentheses
// is returned.
std::string UtcTimeText(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  char buf[64] = "";
  if (::gmtime_r(&t, &tm) != nullptr) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC ", &tm);
  return fmt::format("{}({})", buf, unix_seconds);
}

// Errors are returned, not fatal, because verifyProof treats the block's hash and time as extras
// it can leave out. The reply is decoded here but not put through CheckReceipt.
Result<Receipt> FetchReceipt(std::string_view rpc, std::string_view hash) {
  NORV_ASSIGN_OR_RETURN(
      http::ClientResponse res,
      ProofClient().Get(fmt::format("{}/proof?tx={}", RpcBase(rpc), hash), kMaxReplyBytes));
  if (res.status != 200) return Error(fmt::format("rpc status {}", res.status));
  return DecodeReceipt(res.body);
}

// Takes the transaction from -tx, or looks it up by the digest of -file, then fetches its receipt,
// checks it and only then writes it to disk, so a receipt that fails a check leaves no file
// behind. Lacking both options ends with status 2, the failures after that with 1.
void receipt(const std::vector<std::string>& args) {
  ReceiptFlags flags;
  ParseOptions(flags.set, args);
  std::string tx(TrimSpace(*flags.tx));
  const bool by_file = !TrimSpace(*flags.file).empty();
  if (tx.empty() && !by_file) VerifyFail("error: -tx or -file is required", 2);
  // Set whenever -file is given, even beside -tx; CheckReceipt then also holds the proof to this
  // file. With -tx alone it stays empty and the file comparison is skipped.
  std::optional<crypto::Digest> digest;
  if (by_file) {
    auto file = InputFile::OpenRegular(*flags.file);
    if (!file.ok()) VerifyFail("error: " + file.error().message(), 1);
    auto d = HashStream(*file);
    if (!d.ok()) VerifyFail("error hashing file: " + d.error().message(), 1);
    digest = *d;
  }
  const std::string_view rpc = RpcBase(*flags.rpc);
  // The digest is present here: an empty tx without -file has already ended the command.
  if (tx.empty()) tx = FindProofOfDigest(rpc, *digest);

  auto res = ProofClient().Get(fmt::format("{}/proof?tx={}", rpc, tx), kMaxReplyBytes);
  if (!res.ok()) VerifyFail("error querying node: " + res.error().message(), 1);
  if (res->status != 200) VerifyFail(NodeReturned(*res), 1);
  auto r = DecodeReceipt(res->body);
  if (!r.ok()) VerifyFail("error decoding node response: " + r.error().message(), 1);
  // The node is not trusted: what it sent is checked as anyone holding the receipt will check it.
  auto tx_hash = r->tx.Hash();
  // CheckReceipt does not know which transaction was asked for, so a valid receipt for some other
  // proof would pass it. The comparison also ensures that tx, used below as a file name, is
  // nothing but hex digits.
  if (!tx_hash.ok() || HexEncode(*tx_hash) != tx) {
    VerifyFail(fmt::format("error: node sent a receipt for another transaction than {}", tx), 1);
  }
  if (Status s = CheckReceipt(*r, digest); !s.ok()) {
    VerifyFail("error: receipt check failed: " + s.error().message(), 1);
  }

  const std::string path = flags.out->empty() ? tx + ".receipt.json" : *flags.out;
  if (PathExists(path)) VerifyFail(fmt::format("error: {} exists; not overwritten", path), 1);
  // The node's reply is saved byte for byte instead of being written anew from the decoded form,
  // so fields that DecodeReceipt passes over are kept.
  if (Status s = CreateFileExclusive(path, res->body, 0644); !s.ok()) {
    VerifyFail("error: " + s.error().message(), 1);
  }
  if (JsonOutput()) {
    json::Writer w;
    w.BeginObject().Key("tx").String(tx).Key("path").String(path);
    w.Key("block").Uint(r->block.Height).Key("block_hash").String(HexEncode(r->block.Hash));
    // The confirmations are the node's own count at the time of its reply; CheckReceipt does not
    // look at them.
    w.Key("block_time").Int(r->block.TimeUTC).Key("confirmations").Uint(r->confirmations);
    PrintJSON(w.EndObject().Take());
    return;
  }
  fmt::print("receipt saved: {}\nBlock       : {}\nBlock hash  : {}\nBlock time  : {}\n", path,
             r->block.Height, HexEncode(r->block.Hash), UtcTimeText(r->block.TimeUTC));
}

// Hashes the file, puts the digest into a signed transaction and sends it, or prints it with
// -offline; the file's contents stay out of the transaction. The fee and the key are dealt with
// before the file is read, so a mistake there does not cost the hashing of a large file.
void proof(const std::vector<std::string>& args) {
  ProofFlags flags;
  ParseOptions(flags.set, args);
  if (*flags.offline) CheckOffline(flags.set.IsSet("nonce"), flags.wait);
  CheckFeeCeiling(*flags.fee, *flags.maxfee);
  auto kp = LoadWalletKey(*flags.key);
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
  // Comes after the last field is set, as the transaction is signed as it stands; CheckReceipt
  // later verifies the signature on the copy in the receipt.
  if (Status s = tx.Sign(kp->Priv); !s.ok()) Abort(s.error());
  if (*flags.offline) return PrintOffline(tx);

  postJSON(*flags.rpc + "/submitTx", tx);
  // Computed here from the signed transaction, not taken from the node's answer.
  auto tx_hash = tx.Hash();
  const std::string hash = tx_hash.ok() ? HexEncode(*tx_hash) : "";
  if (!JsonOutput()) {
    fmt::print("proof committed: {}\n", HexEncode(*digest));
    // Standard output to a pipe or file is buffered; the flush shows this line before a wait that
    // may take long.
    std::fflush(stdout);
  }
  auto waited = WaitIfAsked(flags.wait, *flags.rpc, hash, core::AddressFromPub(kp->Pub), tx.Nonce);
  if (JsonOutput()) {
    json::Writer w;
    w.BeginObject();
    w.Key("hash").String(hash);
    w.Key("digest").String(HexEncode(*digest));
    w.Key("from").String(core::AddressFromPub(kp->Pub));
    w.Key("fee").Uint(tx.Fee);
    w.Key("fee_norv").String(formatNORV(tx.Fee));
    w.Key("nonce").Uint(tx.Nonce);
    if (waited) WriteTxState(w, *waited);
    w.EndObject();
    PrintJSON(w.Take());
  } else if (waited) {
    fmt::print("transaction {} confirmed in block {}, {}\n", hash, waited->height,
               ConfirmationsText(waited->confirmations));
  }
}

// Looks through the raw arguments before they are parsed, because verifyProof needs the answer to
// construct its flags. One or two leading dashes count, and a value joined by "=" is cut off:
// "-receipt", "--receipt" and "--receipt=a.json" all name "receipt".
bool NamesOption(const std::vector<std::string>& args, std::string_view name) {
  for (std::string_view a : args) {
    if (a.starts_with("--")) {
      a.remove_prefix(2);
    } else if (a.starts_with("-")) {
      a.remove_prefix(1);
    } else {
      continue;
    }
    if (a.substr(0, a.find('=')) == name) return true;
  }
  return false;
}

// Checks a file through a node: its digest is compared with the proof hash that /tx gives for -tx.
// With a non-empty -receipt the work goes to VerifyReceipt instead, where -tx is optional. A
// mismatch and a failed request both end with status 1, a missing -file or -tx with 2.
void verifyProof(const std::vector<std::string>& args) {
  VerifyFlags flags(NamesOption(args, "receipt"));
  ParseOptions(flags.set, args);
  if (TrimSpace(*flags.file).empty()) VerifyFail("error: -file is required", 2);
  // An empty value, as in "-receipt=", falls through to the check by node, which then needs -tx.
  if (flags.receipt != nullptr && !flags.receipt->empty()) return VerifyReceipt(flags);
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

  if (JsonOutput()) {
    const bool verified = EqualFoldASCII(file_digest, tx.proof_hash);
    json::Writer w;
    w.BeginObject();
    w.Key("tx").String(tx.hash).Key("status").String(tx.status);
    if (tx.status == "confirmed") {
      w.Key("block").Uint(tx.block_height);
      // The block's time is what a timestamp is for; its hash names the block. Asked of the node
      // after the transaction; left out when the node cannot say (a reorganisation meanwhile).
      if (auto r = FetchReceipt(rpc, TrimSpace(*flags.tx));
          r.ok() && r->block.Height == tx.block_height) {
        w.Key("block_hash").String(HexEncode(r->block.Hash));
        w.Key("block_time").Int(r->block.TimeUTC);
      }
    }
    w.Key("proof_type").Uint(tx.proof_type);
    if (!tx.pointer.empty()) w.Key("pointer").String(tx.pointer);
    w.Key("file_sha256").String(file_digest).Key("chain_sha256").String(tx.proof_hash);
    w.Key("verified").Bool(verified);
    PrintJSON(w.EndObject().Take());
    // The report has been printed by now; the status lets a script tell the outcome without
    // parsing it.
    if (!verified) Exit(1);
    return;
  }
  // Every text of the reply is shown inert: a pointer holding a line feed and an escape sequence
  // could otherwise print a verdict line of its own and hide the real one.
  std::string out =
      fmt::format("Transaction : {}\nStatus      : {}\n", InertText(tx.hash), InertText(tx.status));
  // The height is shown only for a confirmed transaction; otherwise block_height may be just its
  // initial 0.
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
