// tx: where a transaction stands on a node; and -wait, which follows a sent one until it is
// confirmed deep enough.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/hex.h"
#include "base/strings.h"
#include "norvctl/commands.h"
#include "norvctl/receipt.h"

namespace norv::norvctl {
namespace {

using namespace std::chrono_literals;

// How often -wait asks the node.
constexpr auto kWaitPoll = 1s;
// A transaction the node no longer knows is taken as dropped only when it stays unknown this many
// answers in a row: a reorganisation puts transactions back in the pool under the chain's lock, but
// the two requests of one look are not one moment.
constexpr int kUnknownAnswersToDrop = 2;

// Holds only what FetchTxState needs to tell a confirmed transaction from a waiting one. Other
// keys are accepted and ignored, and a missing key leaves its default, so a reply without a status
// is not an error here.
struct TxReply {
  static constexpr char kName[] = "txReply";
  std::string status;
  uint64_t block_height = 0;
  Status ReadField(std::string_view key, json::Element v) {
    if (json::KeyEquals(key, "status")) return json::ReadString(v, "txReply.status", &status);
    if (json::KeyEquals(key, "block_height")) {
      return json::ReadUnsigned(v, "txReply.block_height", &block_height);
    }
    return Ok();
  }
};

struct PoolReply {
  static constexpr char kName[] = "poolReply";
  uint64_t count = 0;
  std::vector<std::string> hashes;
  Status ReadField(std::string_view key, json::Element v) {
    if (json::KeyEquals(key, "count")) return json::ReadUnsigned(v, "poolReply.count", &count);
    if (!json::KeyEquals(key, "txs")) return Ok();
    // A second txs key in the same reply replaces the first list instead of adding to it, which
    // would shift the positions.
    hashes.clear();
    return json::ForEachItem(v, "poolReply.txs", "[]row", [this](json::Element row) -> Status {
      // The entry is added before the row is looked at, so a row that is no object, or has no
      // hash, still takes its place as an empty string and the rows after it keep their position.
      // The reference stays valid because nothing else is appended until this row is done.
      std::string& hash = hashes.emplace_back();
      if (!row.is_object()) return Ok();
      return json::ForEachField(row, [&hash](std::string_view k, json::Element e) {
        return json::KeyEquals(k, "hash") ? json::ReadString(e, "row.hash", &hash) : Ok();
      });
    });
  }
};

// Decodes two different replies: /status for the height of the head and /balance for the account's
// nonce. The field the reply does not carry stays 0, so a caller must read only the one that
// belongs to its request.
struct HeightReply {
  static constexpr char kName[] = "heightReply";
  uint64_t height = 0;
  uint64_t nonce = 0;
  Status ReadField(std::string_view key, json::Element v) {
    if (json::KeyEquals(key, "height")) return json::ReadUnsigned(v, "heightReply.height", &height);
    if (json::KeyEquals(key, "nonce")) return json::ReadUnsigned(v, "heightReply.nonce", &nonce);
    return Ok();
  }
};

// Removes all trailing slashes so that appending "/tx" gives one slash: "node//" becomes "node".
// The result is a view into the caller's text and must not outlive it.
std::string_view Trimmed(std::string_view rpc) {
  while (!rpc.empty() && rpc.back() == '/') rpc.remove_suffix(1);
  return rpc;
}

// Ends a wait that did not reach its confirmations: the text on standard error, or with -json an
// object that names the transaction and its last state beside the error.
[[noreturn]] void EndWait(std::string_view hash, const std::optional<TxState>& last,
                          const std::string& text, int status) {
  // FailWith does not return, so what follows runs only with -json.
  if (!JsonOutput()) FailWith("error: " + text, text, status);
  json::Writer w;
  w.BeginObject().Key("error").String(text).Key("hash").String(hash);
  // Without any answer from the node there is no state to report, and the object carries just the
  // error and the hash.
  if (last) WriteTxState(w, *last);
  w.EndObject();
  PrintJSON(w.Take());
  Exit(status);
}

}  // namespace

// Adds members to an object the caller has already opened and will close. The keys depend on the
// kind, so a reader of the output has to look at "state" before it expects a position or a height.
void WriteTxState(json::Writer& w, const TxState& s) {
  switch (s.kind) {
    case TxState::Kind::kUnknown:
      w.Key("state").String("unknown");
      break;
    case TxState::Kind::kPending:
      w.Key("state").String("pending");
      w.Key("position").Uint(s.position);
      w.Key("pool").Uint(s.pool);
      break;
    case TxState::Kind::kConfirmed:
      w.Key("state").String("confirmed");
      w.Key("height").Uint(s.height);
      w.Key("confirmations").Uint(s.confirmations);
      break;
  }
}

// The block that holds the transaction counts as the first confirmation: head 105 and block 100
// give 6, head 100 gives 1. The two heights come from separate requests, so a head below the block
// is possible and gives 0 instead of a wrapped difference.
uint64_t Confirmations(uint64_t head_height, uint64_t block_height) {
  if (head_height < block_height) return 0;
  const uint64_t above = head_height - block_height;
  // Adding 1 would wrap to 0 in one case, a head of UINT64_MAX over block 0; the count stays at
  // the maximum there.
  return above == UINT64_MAX ? above : above + 1;
}

// Asks /tx first, then /status for a confirmed transaction or /mempool for a waiting one. An error
// means that a request or its decoding failed; a transaction the node does not know is a normal
// result. WaitForConfirmations depends on that difference, since it counts unknown answers but not
// errors.
Result<TxState> FetchTxState(std::string_view rpc_text, std::string_view hash) {
  const std::string_view rpc = Trimmed(rpc_text);
  const http::Client& client = SharedClient();
  NORV_ASSIGN_OR_RETURN(http::ClientResponse res,
                        client.Get(fmt::format("{}/tx?id={}", rpc, hash), kMaxReplyBytes));
  TxState state;
  // The state is returned as constructed, with no second request.
  if (res.status == 404) return state;
  if (res.status != 200) return Error(fmt::format("rpc status {}", res.status));
  TxReply tx;
  NORV_RETURN_IF_ERROR(DecodeRecord(res.body, &tx));
  // Only this exact word leads to the confirmed branch; any other status text is handled as
  // pending.
  if (tx.status == "confirmed") {
    HeightReply head;
    NORV_RETURN_IF_ERROR(getJSON(fmt::format("{}/status", rpc), &head));
    state.kind = TxState::Kind::kConfirmed;
    state.height = tx.block_height;
    state.confirmations = Confirmations(head.height, tx.block_height);
    return state;
  }
  PoolReply pool;
  NORV_RETURN_IF_ERROR(getJSON(fmt::format("{}/mempool", rpc), &pool));
  state.kind = TxState::Kind::kPending;
  // The total is the node's own count and not the length of the list, so the two need not agree.
  state.pool = pool.count;
  for (size_t i = 0; i < pool.hashes.size(); ++i) {
    // Positions start at 1, which leaves 0 to mean "not found" below: a match at index 2 gives
    // position 3. The loop runs to the end, so the last match would win if a hash were listed
    // twice.
    if (pool.hashes[i] == hash) state.position = i + 1;
  }
  // Between the two requests it may have left the pool; it is still pending as far as is known.
  if (state.position == 0) state.position = state.pool;
  return state;
}

// The wanted depth matters only for a confirmed transaction, and 0 is shown as 1, the same minimum
// WaitForConfirmations applies. Height 100 with 6 confirmations and 10 wanted reads "in block 100,
// 6 of 10 confirmations".
std::string TxStateText(const TxState& s, uint64_t wanted) {
  switch (s.kind) {
    case TxState::Kind::kUnknown:
      return "unknown to the node";
    case TxState::Kind::kPending:
      return fmt::format("pending, position {} of {} in the node's pool", s.position, s.pool);
    case TxState::Kind::kConfirmed:
      return fmt::format("in block {}, {} of {} confirmations", s.height, s.confirmations,
                         std::max<uint64_t>(wanted, 1));
  }
  return "";
}

// Splits off one optional unit letter and reads the rest as a whole number: "10m" has unit 60 and
// n 10, giving 600 seconds, while "45" keeps unit 1. Zero is refused along with malformed text.
Result<std::chrono::seconds> ParseWaitTimeout(std::string_view text) {
  std::string_view t = TrimSpace(text);
  uint64_t unit = 1;
  if (!t.empty() && (t.back() == 's' || t.back() == 'm' || t.back() == 'h')) {
    unit = t.back() == 's' ? 1 : t.back() == 'm' ? 60 : 3600;
    t.remove_suffix(1);
  }
  uint64_t n = 0;
  // The length is tested after the unit letter is gone, so a lone "s" is refused just as empty
  // text is, and so is a number of more than nine digits, leading zeros included.
  bool digits = !t.empty() && t.size() <= 9;
  for (char c : t) {
    if (c < '0' || c > '9') digits = false;
    // Once digits is false it stays false and n stops growing, so overlong text cannot overflow
    // the sum.
    if (digits) n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!digits || n == 0) {
    return Error(fmt::format("invalid -timeout {}: use seconds, or 90s, 10m, 1h", Quote(text)));
  }
  return std::chrono::seconds(n * unit);
}

// Whether standard error is a terminal is decided once, here; Show and Done both follow it.
ProgressLine::ProgressLine() : terminal_(isatty(STDERR_FILENO) == 1) {}

void ProgressLine::Show(const std::string& line) {
  // Repeated text is dropped, so output sent to a file gets a line per change and not one per
  // poll.
  if (line == last_) return;
  last_ = line;
  // On a terminal, the carriage return and the erase sequence overwrite the previous text in
  // place. They are added outside InertText, which would otherwise escape them too.
  std::string out = terminal_ ? "\r\x1b[K" + InertText(line) : InertText(line) + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void ProgressLine::Done() {
  // A terminal line is left open by Show, so it needs a line feed before other output. Clearing
  // last_ makes a second Done print nothing and lets the next Show print even the same text.
  if (terminal_ && !last_.empty()) std::fputc('\n', stderr);
  last_.clear();
}

// Returns nothing when -wait was not given, and -timeout is not looked at then. A bad time-out
// goes through EndWait, so with -json the error still names the transaction.
std::optional<TxState> WaitIfAsked(const WaitFlags& flags, std::string_view rpc,
                                   std::string_view hash, std::string_view from, uint64_t nonce) {
  if (!*flags.wait) return std::nullopt;
  auto timeout = ParseWaitTimeout(*flags.timeout);
  if (!timeout.ok()) EndWait(hash, std::nullopt, timeout.error().message(), 1);
  return WaitForConfirmations(rpc, hash, from, nonce, *flags.confirmations, *timeout, "");
}

// Returns only when the transaction is deep enough; a drop or a time-out ends the process in
// EndWait. A failed request changes neither last nor the unknown count, so the loop keeps asking
// through an outage until the deadline.
TxState WaitForConfirmations(std::string_view rpc, std::string_view hash, std::string_view from,
                             uint64_t nonce, uint64_t confirmations, std::chrono::seconds timeout,
                             std::string_view timeout_hint) {
  const uint64_t wanted = std::max<uint64_t>(confirmations, 1);
  // The steady clock keeps the deadline unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ProgressLine progress;
  std::optional<TxState> last;
  int unknown_answers = 0;
  for (;;) {
    auto state = FetchTxState(rpc, hash);
    if (!state.ok()) {
      progress.Show(fmt::format("tx {}: node not answering: {}", hash, state.error().message()));
    } else {
      // Set only by an answer, so the time-out message reports the last state the node gave even
      // if later requests failed.
      last = *state;
      progress.Show(fmt::format("tx {}: {}", hash, TxStateText(*state, wanted)));
      if (state->kind == TxState::Kind::kConfirmed && state->confirmations >= wanted) {
        progress.Done();
        return *state;
      }
      // Any known state starts the count again: unknown, pending, unknown leaves it at 1. A failed
      // request in between does not, so unknown, error, unknown reaches 2.
      unknown_answers = state->kind == TxState::Kind::kUnknown ? unknown_answers + 1 : 0;
      if (unknown_answers >= kUnknownAnswersToDrop) {
        progress.Done();
        HeightReply account;
        std::string why = "the node no longer has it";
        // An account nonce that has reached this transaction's, while the node does not know the
        // transaction, means another one took the number. For nonce 7, an account at 7 gives that
        // reason and one at 6 keeps the general text, as does a failed lookup.
        if (getJSON(fmt::format("{}/balance?addr={}", Trimmed(rpc), from), &account).ok() &&
            account.nonce >= nonce) {
          why = fmt::format("nonce {} was used by another transaction", nonce);
        }
        EndWait(hash, last, fmt::format("transaction {} was dropped from the pool: {}", hash, why),
                kExitDropped);
      }
    }
    // Read after the request, so the time a slow node took counts towards the time-out. The test
    // and the sleep use the same instant, which keeps the sleep above zero.
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      progress.Done();
      EndWait(
          hash, last,
          fmt::format("timed out after {}s waiting for transaction {}: {}{}", timeout.count(), hash,
                      last ? TxStateText(*last, wanted) : "no answer from the node", timeout_hint),
          kExitTimedOut);
    }
    // The last look comes at the deadline itself: the whole time-out is waited, never less.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kWaitPoll, deadline - now));
  }
}

// Only 1 takes the singular; 0 reads "0 confirmations".
std::string ConfirmationsText(uint64_t n) {
  return fmt::format("{} confirmation{}", n, n == 1 ? "" : "s");
}

namespace {

// The reply of /tx, whole.
struct TxFull {
  static constexpr char kName[] = "txFull";
  std::string hash, status, from, to, proof_hash, pointer;
  uint64_t block_height = 0, type = 0, amount = 0, fee = 0, nonce = 0, proof_type = 0;
  int64_t time_utc = 0;
  // Keys not listed are ignored and missing ones leave their defaults, so a reply without a
  // pointer gives an empty string, which the text output of tx leaves out.
  Status ReadField(std::string_view key, json::Element v) {
    auto is = [key](std::string_view name) { return json::KeyEquals(key, name); };
    if (is("hash")) return json::ReadString(v, "txFull.hash", &hash);
    if (is("status")) return json::ReadString(v, "txFull.status", &status);
    if (is("from")) return json::ReadString(v, "txFull.from", &from);
    if (is("to")) return json::ReadString(v, "txFull.to", &to);
    if (is("proof_hash")) return json::ReadString(v, "txFull.proof_hash", &proof_hash);
    if (is("pointer")) return json::ReadString(v, "txFull.pointer", &pointer);
    if (is("block_height")) return json::ReadUnsigned(v, "txFull.block_height", &block_height);
    if (is("type")) return json::ReadUnsigned(v, "txFull.type", &type);
    if (is("amount")) return json::ReadUnsigned(v, "txFull.amount", &amount);
    if (is("fee")) return json::ReadUnsigned(v, "txFull.fee", &fee);
    if (is("nonce")) return json::ReadUnsigned(v, "txFull.nonce", &nonce);
    if (is("proof_type")) return json::ReadUnsigned(v, "txFull.proof_type", &proof_type);
    if (is("time_utc")) return json::ReadInt(v, "txFull.time_utc", &time_utc);
    return Ok();
  }
};

// The callers give the number beside this name, so a type that reads "unknown" can still be told
// apart.
std::string_view TypeName(uint64_t type) {
  return type == core::TxTransfer ? "transfer" : type == core::TxProofCommit ? "proof" : "unknown";
}

}  // namespace

void tx(const std::vector<std::string>& args) {
  TxFlags flags;
  // The hash may come before the options or after them.
  std::string hash;
  std::vector<std::string> rest = args;
  // A leading hash is removed here so that ParseOptions receives only what follows it.
  if (!rest.empty() && !rest.front().starts_with("-")) {
    hash = rest.front();
    rest.erase(rest.begin());
  }
  ParseOptions(flags.set, rest);
  // Used only when no hash came first; further arguments are not looked at.
  if (hash.empty() && !flags.set.Args().empty()) hash = flags.set.Args().front();
  hash = std::string(TrimSpace(hash));
  // Checked before any request because the hash is put into the query string as it is.
  if (!IsHex(hash, 64)) {
    sendFail(hash.empty() ? std::string("transaction hash required: norvctl tx HASH")
                          : fmt::format("invalid transaction hash {}", Quote(hash)));
  }
  // Must come after ParseOptions, which may take the node's address from the environment.
  const std::string_view rpc = Trimmed(*flags.rpc);
  // The transaction itself, then where it stands; a confirmed one's block (hash and time) from
  // its receipt, which also counts its confirmations.
  TxFull full;
  bool known = false;
  {
    auto res = SharedClient().Get(fmt::format("{}/tx?id={}", rpc, hash), kMaxReplyBytes);
    if (!res.ok()) sendFail(res.error());
    // An unknown transaction is not a failure yet: known stays false, and the state is printed
    // before the process ends with status 1.
    if (res->status != 404) {
      if (res->status != 200) sendFail(fmt::format("rpc status {}", res->status));
      if (Status s = DecodeRecord(res->body, &full); !s.ok()) sendFail(s.error());
      known = true;
    }
  }
  TxState state;
  std::optional<core::Block> block;
  if (known) {
    // This asks /tx a second time, so the answer may differ from the one in full; the transaction
    // can even be unknown by now.
    auto fetched = FetchTxState(rpc, hash);
    if (!fetched.ok()) sendFail(fetched.error());
    state = *fetched;
    if (state.kind == TxState::Kind::kConfirmed) {
      auto r = FetchReceipt(rpc, hash);
      // A receipt that cannot be fetched is tolerated: the height and count from FetchTxState
      // stand, and block stays empty, which leaves out the block's hash and time. When there is
      // one, height and count are both replaced, so they agree with the block shown.
      if (r.ok()) {
        block = r->block;
        state.height = r->block.Height;
        state.confirmations = r->confirmations;
      }
    }
  }
  if (JsonOutput()) {
    json::Writer w;
    w.BeginObject().Key("hash").String(hash);
    WriteTxState(w, state);
    if (known) {
      w.Key("type").Uint(full.type).Key("type_name").String(TypeName(full.type));
      w.Key("from").String(full.from);
      // Recipient and amount are written for transfers only, as the proof members below are for
      // proofs; a script should test "type" before it expects them.
      if (full.type == core::TxTransfer) {
        w.Key("to").String(full.to);
        w.Key("amount").Uint(full.amount).Key("amount_norv").String(formatNORV(full.amount));
      }
      w.Key("fee").Uint(full.fee).Key("fee_norv").String(formatNORV(full.fee));
      w.Key("nonce").Uint(full.nonce).Key("time_utc").Int(full.time_utc);
      if (full.type == core::TxProofCommit) {
        w.Key("proof_hash").String(full.proof_hash).Key("proof_type").Uint(full.proof_type);
        w.Key("pointer").String(full.pointer);
      }
      if (block) {
        w.Key("block_hash").String(HexEncode(block->Hash));
        w.Key("block_time").Int(block->TimeUTC);
      }
    }
    w.EndObject();
    PrintJSON(w.Take());
    // The object is already printed, so the caller gets both the state and the failing status.
    if (!known) Exit(1);
    return;
  }
  std::string out = fmt::format("Transaction  : {}\n", hash);
  if (!known) {
    fmt::print("{}State        : unknown to the node\n", out);
    Exit(1);
  }
  out += fmt::format("Type         : {} ({})\n", TypeName(full.type), full.type);
  // Addresses, proof hash and pointer are strings the node sent, so they pass through InertText
  // before they reach the terminal.
  out += fmt::format("From         : {}\n", InertText(full.from));
  if (full.type == core::TxTransfer) {
    out += fmt::format("To           : {}\n", InertText(full.to));
    out += fmt::format("Amount       : {} NORV\n", formatNORV(full.amount));
  }
  out += fmt::format("Fee          : {} NORV\n", formatNORV(full.fee));
  out += fmt::format("Nonce        : {}\n", full.nonce);
  out += fmt::format("Signed at    : {}\n", UtcTimeText(full.time_utc));
  if (full.type == core::TxProofCommit) {
    out += fmt::format("Proof SHA256 : {}\n", InertText(full.proof_hash));
    out += fmt::format("Proof type   : {}\n", full.proof_type);
    if (!full.pointer.empty()) out += fmt::format("Pointer      : {}\n", InertText(full.pointer));
  }
  switch (state.kind) {
    case TxState::Kind::kUnknown:  // left the pool between the two requests
      out += "State        : unknown to the node\n";
      break;
    case TxState::Kind::kPending:
      out += fmt::format("State        : pending\nPool position: {} of {}\n", state.position,
                         state.pool);
      break;
    case TxState::Kind::kConfirmed:
      out += fmt::format("State        : confirmed\nBlock        : {}\n", state.height);
      if (block) {
        out += fmt::format("Block hash   : {}\n", HexEncode(block->Hash));
        out += fmt::format("Block time   : {}\n", UtcTimeText(block->TimeUTC));
      }
      out += fmt::format("Confirmations: {}\n", state.confirmations);
      break;
  }
  fmt::print("{}", out);
  // The details from the first request are still printed, but the last look decides the exit
  // status.
  if (state.kind == TxState::Kind::kUnknown) Exit(1);
}

}  // namespace norv::norvctl
