// The commands of the wallet and the option set of each. A command parses the arguments that
// follow its word, runs, and returns when it succeeded; every failure ends the process (see
// util.h for the three ways).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/options.h"
#include "norvctl/util.h"

namespace norv::norvctl {

// keygen, addr, balance (wallet.cc).
inline constexpr char kJsonHelp[] = "print one JSON object (errors too)";

struct KeygenFlags {
  FlagSet set{"keygen"};
  std::string* out = set.String("out", kDefaultKeyPath, "output key path");
  bool* json = set.Bool("json", false, kJsonHelp);
  bool* encrypt =
      set.Bool("encrypt", false, "seal the key under a passphrase (NORV_PASSPHRASE, or asked)");
};
// passwd: seals a key file under a new passphrase, in place; with -decrypt writes it back as a
// plain key file, after a confirmation on the terminal or -yes (wallet.cc).
struct PasswdFlags {
  FlagSet set{"passwd"};
  std::string* key = set.String("key", kDefaultKeyPath, "private key path");
  bool* json = set.Bool("json", false, kJsonHelp);
  bool* decrypt = set.Bool("decrypt", false, "write the key back as a plain (unsealed) key file");
  bool* yes = set.Bool("yes", false, "with -decrypt: do not ask for a confirmation");
};
void passwd(const std::vector<std::string>& args);
struct AddrFlags {
  FlagSet set{"addr"};
  std::string* key = set.String("key", kDefaultKeyPath, "private key path");
  bool* json = set.Bool("json", false, kJsonHelp);
};
struct BalanceFlags {
  FlagSet set{"balance"};
  std::string* rpc = set.String("rpc", kDefaultRPC, "rpc url");
  std::string* key = set.String("key", kDefaultKeyPath, "private key path");
  std::string* addr = set.String("addr", "", "address");
  bool* json = set.Bool("json", false, kJsonHelp);
};
void keygen(const std::vector<std::string>& args);
void addr(const std::vector<std::string>& args);
void balance(const std::vector<std::string>& args);

// The fee ceiling of send and proof: a thousand times the node's minimum fee (1000 base units), so
// that a fee typed in the wrong unit is refused instead of paid.
inline constexpr char kDefaultMaxFee[] = "0.01";

// Ends the process as sendFail when the fee is above the ceiling given in NORV text (-maxfee), or
// when that text is no amount: "fee 1.00000000 NORV (100000000 base units) is above the ceiling
// of 0.01000000 NORV (1000000 base units); pass -maxfee to allow it".
void CheckFeeCeiling(uint64_t fee, std::string_view maxfee);

// -wait and its options, on send and proof (tx.cc).
struct WaitFlags {
  explicit WaitFlags(FlagSet& set)
      : wait(set.Bool("wait", false, "wait until the transaction is confirmed")),
        confirmations(set.Uint("confirmations", 1, "with -wait: blocks deep enough")),
        timeout(
            set.String("timeout", "30m", "with -wait: give up after this long (90s, 10m, 1h)")) {}
  bool* wait;
  uint64_t* confirmations;
  std::string* timeout;
};

// Exit statuses of -wait beside 0 (confirmed) and 1 (an error).
inline constexpr int kExitTimedOut = 3;
inline constexpr int kExitDropped = 4;

// Where a transaction stands on a node.
struct TxState {
  enum class Kind { kUnknown, kPending, kConfirmed };
  Kind kind = Kind::kUnknown;
  uint64_t position = 0;  // pending: its place in the pool's arrival order, from 1
  uint64_t pool = 0;      // pending: the pool's size
  uint64_t height = 0;    // confirmed: its block
  uint64_t confirmations = 0;
};
// The state's members ("state", then "position" and "pool", or "height" and "confirmations") in
// a JSON object being written.
void WriteTxState(json::Writer& w, const TxState& state);
// Asks the node (/tx, then /mempool or /status). Errors: the transport error, "rpc status %d",
// a decoding error.
Result<TxState> FetchTxState(std::string_view rpc, std::string_view hash);
// "pending, position 2 of 5 in the node's pool", "in block 12, 1 of 3 confirmations",
// "unknown to the node".
std::string TxStateText(const TxState& state, uint64_t wanted_confirmations);
// The confirmations of a transaction in the block at `block_height` with the head at
// `head_height`: 0 while the head is below it, else head - block + 1, never wrapping (a node may
// claim any height).
uint64_t Confirmations(uint64_t head_height, uint64_t block_height);
// "1 confirmation", "3 confirmations".
std::string ConfirmationsText(uint64_t n);
// A time as "2026-08-12 09:30:00 UTC (1786527000)".
std::string UtcTimeText(int64_t unix_seconds);
// The receipt of a confirmed transaction from the node's /proof (the block's header with its hash
// and time, the confirmations), decoded but not checked. Errors: the transport error, "rpc status
// %d", a decoding error.
struct Receipt;
Result<Receipt> FetchReceipt(std::string_view rpc, std::string_view hash);
// The duration of -timeout: a number of seconds, or one followed by "s", "m" or "h".
Result<std::chrono::seconds> ParseWaitTimeout(std::string_view text);

// With -wait, waits until the transaction `hash` (of sender `from`, with `nonce`) is confirmations
// deep on the node's chain, showing its state on standard error (one line kept up to date on a
// terminal, a line per change otherwise), and returns its state. Ends the process with
// kExitTimedOut when the time-out passes first, with kExitDropped when the transaction leaves the
// pool unconfirmed (naming why when the sender's nonce was used by another transaction), and
// with status 1 when the options are bad. Without -wait returns nothing at once.
std::optional<TxState> WaitIfAsked(const WaitFlags& flags, std::string_view rpc,
                                   std::string_view hash, std::string_view from, uint64_t nonce);
// The wait of WaitIfAsked for `confirmations` (at least 1) within `timeout`; on a time-out the
// error's text ends with timeout_hint.
TxState WaitForConfirmations(std::string_view rpc, std::string_view hash, std::string_view from,
                             uint64_t nonce, uint64_t confirmations, std::chrono::seconds timeout,
                             std::string_view timeout_hint);

// A command's progress on standard error: on a terminal one line rewritten in place, else one line
// per change. Lines are written inert.
class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine() { Done(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  void Show(const std::string& line);
  // Ends the rewritten line, so that what follows starts a line of its own.
  void Done();
  bool terminal() const { return terminal_; }

 private:
  const bool terminal_;
  std::string last_;
};

// tx HASH: a transaction's state (tx.cc).
struct TxFlags {
  FlagSet set{"tx"};
  std::string* rpc = set.String("rpc", kDefaultRPC, "rpc url");
  bool* json = set.Bool("json", false, kJsonHelp);
};
void tx(const std::vector<std::string>& args);

// -offline of send and proof: the signed transaction printed, no node asked.
inline constexpr char kOfflineHelp[] =
    "print the signed transaction (JSON) instead of sending it; contacts no node (needs -nonce)";
// Ends the process for an -offline command line that still needs the node: "-offline needs
// -nonce: no node is asked for it" (when !has_nonce), "-wait needs a node: not with -offline".
void CheckOffline(bool has_nonce, const WaitFlags& wait);
// Prints the transaction's JSON form and a line feed on standard output.
void PrintOffline(const core::Transaction& tx);

// send (send.cc).
struct SendFlags {
  FlagSet set{"send"};
  std::string* rpc = set.String("rpc", kDefaultRPC, "rpc url");
  std::string* key = set.String("key", kDefaultKeyPath, "private key path");
  std::string* to = set.String("to", "", "recipient address");
  std::string* amt = set.String("amt", "", "amount in NORV, for example 25 or 1.5");
  uint64_t* raw = set.Uint("raw", 0, "amount in raw base units");
  std::string* fee = set.String("fee", "0.00001000", "fee in NORV");
  std::string* maxfee = set.String("maxfee", kDefaultMaxFee, "highest fee to pay, in NORV");
  uint64_t* nonce = set.Uint("nonce", 0, "nonce; 0 means automatic");
  bool* json = set.Bool("json", false, kJsonHelp);
  bool* offline = set.Bool("offline", false, kOfflineHelp);
  WaitFlags wait{set};
};
void send(const std::vector<std::string>& args);

// The sender's confirmed nonce as the node's /balance reports it. Errors: the transport error,
// "rpc error: status %d" for a status of 300 or more, a decoding error.
Result<uint64_t> fetchNonce(std::string_view rpc, std::string_view address);
// The sender's next nonce (its confirmed one plus 1) from the node; any failure ends the command
// through sendFail ("nonce overflow" when the confirmed one is the largest there is).
uint64_t NextNonceOrFail(std::string_view rpc, std::string_view address);

// proof, verify (proof.cc).
struct ProofFlags {
  FlagSet set{"proof"};
  std::string* rpc = set.String("rpc", kDefaultRPC, "rpc url");
  std::string* key = set.String("key", kDefaultKeyPath, "private key path");
  std::string* file = set.String("file", "", "proof file");
  uint64_t* ptype = set.Uint("ptype", 1, "proof type");
  std::string* ptr = set.String("ptr", "", "pointer");
  uint64_t* fee = set.Uint("fee", 1000, "fee");
  std::string* maxfee = set.String("maxfee", kDefaultMaxFee, "highest fee to pay, in NORV");
  uint64_t* nonce = set.Uint("nonce", 1, "nonce");
  bool* json = set.Bool("json", false, kJsonHelp);
  bool* offline = set.Bool("offline", false, kOfflineHelp);
  WaitFlags wait{set};
};
// verify's option listing stays that of its node form; -receipt is defined only when the command
// line names it, and then parses alongside the others.
struct VerifyFlags {
  explicit VerifyFlags(bool with_receipt = false) {
    if (with_receipt) receipt = set.String("receipt", "", "receipt file: check offline");
  }
  FlagSet set{"verify"};
  std::string* rpc = set.String("rpc", kDefaultRPC, "rpc url");
  std::string* file = set.String("file", "", "file to verify");
  std::string* tx = set.String("tx", "", "proof transaction hash");
  bool* json = set.Bool("json", false, kJsonHelp);
  std::string* receipt = nullptr;
};
// True when an argument is the option `name` ("-name", "--name", with or without "=value").
bool NamesOption(const std::vector<std::string>& args, std::string_view name);
struct ReceiptFlags {
  FlagSet set{"receipt"};
  std::string* rpc = set.String("rpc", kDefaultRPC, "rpc url");
  std::string* tx = set.String("tx", "", "proof transaction hash");
  std::string* file = set.String("file", "", "file whose proof to fetch (without -tx)");
  std::string* out = set.String("out", "", "receipt file to create (default HASH.receipt.json)");
  bool* json = set.Bool("json", false, kJsonHelp);
};
void proof(const std::vector<std::string>& args);
// verify -file FILE -tx HASH asks the node; verify -file FILE -receipt RECEIPT checks offline
// (and with -rpc also asks the node whether the receipt's block is on its main chain).
void verifyProof(const std::vector<std::string>& args);
// receipt: fetches a confirmed proof's receipt from the node (by -tx, or by the file's digest),
// checks it completely and saves it to a new file.
void receipt(const std::vector<std::string>& args);

// stamp: the SHA-256 of many files committed by one proof transaction, and a receipt for each
// once it is confirmed (stamp.cc).
struct StampFlags {
  FlagSet set{"stamp"};
  std::string* rpc = set.String("rpc", kDefaultRPC, "rpc url");
  std::string* key = set.String("key", kDefaultKeyPath, "private key path");
  std::string* fee = set.String("fee", "0.00001000", "fee in NORV");
  std::string* maxfee = set.String("maxfee", kDefaultMaxFee, "highest fee to pay, in NORV");
  uint64_t* nonce = set.Uint("nonce", 0, "nonce; 0 means automatic");
  std::string* out =
      set.String("out", "", "directory for the receipts (default: beside each file)");
  std::string* timeout =
      set.String("timeout", "30m", "give up waiting for the block after this long (90s, 10m, 1h)");
  std::string* tx = set.String(
      "tx", "",
      "write the receipts of this stamp transaction, already sent, instead of sending one");
  bool* json = set.Bool("json", false, kJsonHelp);
};
void stamp(const std::vector<std::string>& args);

// history: an address's entries, newest first, in NORV (history.cc).
struct HistoryFlags {
  FlagSet set{"history"};
  std::string* rpc = set.String("rpc", kDefaultRPC, "rpc url");
  std::string* key = set.String("key", kDefaultKeyPath, "private key path");
  std::string* addr = set.String("addr", "", "address (default: the key's)");
  uint64_t* limit = set.Uint("limit", 20, "entries to show (at most 1000)");
  uint64_t* offset = set.Uint("offset", 0, "entries to skip, newest first");
  bool* json = set.Bool("json", false, kJsonHelp);
};
void history(const std::vector<std::string>& args);

// broadcast [FILE|-]: signed transactions (one JSON object or an array) posted to the node
// (broadcast.cc). Exit status 1 when any is refused.
struct BroadcastFlags {
  FlagSet set{"broadcast"};
  std::string* rpc = set.String("rpc", kDefaultRPC, "rpc url");
  bool* json = set.Bool("json", false, kJsonHelp);
};
void broadcast(const std::vector<std::string>& args);

// status, peers, network (views.cc).
struct ViewFlags {
  explicit ViewFlags(std::string command) : set(std::move(command)) {}
  FlagSet set;
  std::string* rpc = set.String("rpc", kDefaultRPC, "rpc url");
  bool* json = set.Bool("json", false, kJsonHelp);
};
void status(const std::vector<std::string>& args);
void peers(const std::vector<std::string>& args);
void network(const std::vector<std::string>& args);

// How a peer's height compares with the local one: "in sync", "local behind by N" or
// "peer behind by N".
std::string SyncText(uint64_t local, uint64_t peer);

// A probe's latency rounded to the nearest millisecond (halves away from zero) in duration text:
// "0s", "12ms", "1.5s".
std::string LatencyText(std::chrono::nanoseconds elapsed);

}  // namespace norv::norvctl
