// What the wallet's commands share: amounts in NORV text, the three ways a command fails, the node
// client (getJSON, FetchOrAbort, postJSON and the shared client) and the decoding of the node's
// JSON replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/options.h"
#include "base/result.h"
#include "core/keys.h"
#include "core/types.h"
#include "http/client.h"

namespace norv::norvctl {

inline constexpr uint64_t baseUnitsPerNORV = 100000000;

// Defaults shared by the commands' options.
inline constexpr char kDefaultRPC[] = "http://127.0.0.1:8080";
inline constexpr char kDefaultKeyPath[] = "./wallets/default.key";
// The node's base URL when a command's -rpc is not given (the listings keep kDefaultRPC).
inline constexpr char kRpcEnv[] = "NORV_RPC";

// ---- Amounts

// "%d.%08d" of the whole NORV and the remaining base units: 150000000 gives "1.50000000".
std::string formatNORV(uint64_t amount);

// Decimal NORV text ("25", "1.5", ".5", "0.00000001") to base units. Errors, in the order they
// are checked: "amount cannot be empty", "amount cannot be negative", "invalid amount %q" (more
// than one point; the text as given), "invalid whole amount %q", "amount is too large",
// "NORV supports at most 8 decimal places", "invalid decimal amount", "amount is too large",
// "amount must be greater than zero".
Result<uint64_t> parseNORV(std::string_view text);

// ---- -json

// Whether the command line asked for machine-readable output (-json, set by Main from WantsJson
// before the command runs). Then every command prints one JSON object on standard output, its
// failures too, as {"error": TEXT} with the exit status the failure has without -json; amounts
// are numbers in base units with their NORV text beside them ("amount_norv").
bool JsonOutput();
void SetJsonOutput(bool on);
// True when an argument is the switch -json (or --json), alone or with a true value
// ("-json=true", "=1", "=t").
bool WantsJson(const std::vector<std::string>& args);
// Writes the JSON text and a line feed to standard output.
void PrintJSON(std::string_view json_text);
// Ends the process with status after {"error": TEXT} on standard output (with -json) or the text
// made inert on standard error.
[[noreturn]] void FailWith(std::string_view text, std::string_view json_text, int status);
// ParseOrExit, except that with -json a bad option ends the process with {"error": "..."} and
// status 2 (help still prints the listing, for people). Then, when the command has -rpc and the
// command line does not give it, NORV_RPC (when set and not empty) is its value.
void ParseOptions(FlagSet& flags, const std::vector<std::string>& args);

// ---- Ending the process

// Flushes both streams and ends the process with the status.
[[noreturn]] void Exit(int status);

// Failure texts often carry what a node sent (a reply body, a reason phrase, a peer's URL inside a
// client error), so the three failure lines below write their text through InertText: control
// characters show escaped and the line stays one line that cannot change the terminal.

// Writes "error: TEXT" to standard error (with -json, {"error": "TEXT"} to standard output) and
// ends the process with status 1.
[[noreturn]] void sendFail(std::string_view text);
[[noreturn]] void sendFail(const Error& error);

// The abort of the commands that do not report with sendFail: "panic: MESSAGE" on standard
// error (with -json, {"error": "MESSAGE"} on standard output), status 2.
[[noreturn]] void Abort(std::string_view message);
[[noreturn]] void Abort(const Error& error);

// ---- Wallet keys

// The passphrase of sealed key files comes from this variable when it is set, else from the
// terminal; passwd takes the new one from kNewPassphraseEnv the same way.
inline constexpr char kPassphraseEnv[] = "NORV_PASSPHRASE";
inline constexpr char kNewPassphraseEnv[] = "NORV_NEW_PASSPHRASE";

// A passphrase: the variable's value when it is set, else one line read from the terminal
// (/dev/tty) after the prompt, without echo. Errors: "no terminal to ask for a passphrase: set
// VARIABLE", a read failure, "empty passphrase".
Result<std::string> ReadPassphrase(const char* env_name, std::string_view prompt);

// Asks the question on the terminal and reads the answer (echoed): true for "yes". Errors: "no
// terminal", a read failure.
Result<bool> ConfirmOnTerminal(std::string_view question);
// Writes the text on the terminal, when there is one.
void TellTerminal(std::string_view text);

// The key of a wallet key file, plain (core::LoadPrivateKey) or sealed (core::OpenSealedKey,
// with ReadPassphrase(kPassphraseEnv)); a sealed file's errors read "PATH: ...".
Result<core::KeyPair> LoadWalletKey(const std::string& path);
// The address of a wallet key file without its secret: a plain file's, or the public key kept
// beside a sealed file's secret (no passphrase asked); a file sealed before that was kept is
// opened as LoadWalletKey opens it.
Result<std::string> LoadWalletAddress(const std::string& path);

// ---- The node client

// Answers larger than this are cut there (and then fail to decode): no node view comes near it.
inline constexpr size_t kMaxReplyBytes = 16 << 20;

// The client of the requests that name no time-out of their own. Every request is still bounded
// (30 s over the whole exchange), so a node that accepts and never answers cannot hang a command.
const http::Client& SharedClient();

// A field reader of a record decoded from a JSON object: called once per member, with the key as
// sent; returns an error for a value of the wrong type, ignores keys it does not know.
using FieldReader = std::function<Status(std::string_view key, json::Element value)>;

// Decodes the first JSON value of body into a record R, field by field (json::DecodeObject): a
// null value reads as an empty object; any other non-object fails, its error naming R::kName. A
// record type R provides `static constexpr char kName[]` and
// `Status ReadField(std::string_view key, json::Element value)`.
template <typename R>
Status DecodeRecord(std::string_view body, R* out) {
  return json::DecodeObject(body, R::kName, [out](std::string_view key, json::Element v) {
    return out->ReadField(key, v);
  });
}

// GET url through the shared client into a record R; a transport error, a status of 300 or more
// ("rpc error") or an answer that does not decode aborts.
template <typename R>
R FetchOrAbort(const std::string& url) {
  auto res = SharedClient().Get(url, kMaxReplyBytes);
  if (!res.ok()) Abort(res.error());
  if (res->status >= 300) Abort("rpc error");
  R record;
  if (Status s = DecodeRecord(res->body, &record); !s.ok()) Abort(s.error());
  return record;
}

// GET url with a client whose time-out covers the whole exchange (5 s). Returns the transport
// error unchanged, "rpc status %d" for a status outside 200..299 (the body is not decoded), or the
// decoding error.
Status GetJSONBody(std::string_view url, std::string_view record, const FieldReader& read);
template <typename R>
Status getJSON(std::string_view url, R* out) {
  return GetJSONBody(url, R::kName, [out](std::string_view key, json::Element v) {
    return out->ReadField(key, v);
  });
}

// As GetJSONBody, through the given client (and so with its time-out), reading at most max_body
// bytes of the reply (a longer one is cut there and then fails to decode).
Status GetJSONBodyWith(const http::Client& client, std::string_view url, size_t max_body,
                       std::string_view record, const FieldReader& read);
template <typename R>
Status getJSON(const http::Client& client, std::string_view url, size_t max_body, R* out) {
  return GetJSONBodyWith(
      client, url, max_body, R::kName,
      [out](std::string_view key, json::Element v) { return out->ReadField(key, v); });
}

// Posts the transaction's JSON form to url with the shared client and returns only on success
// (any status below 300). Otherwise ends the process with status 1 after one line on standard
// error: "error: rpc request failed: %v" (transport), or "error: rpc status %d: %s" with the
// trimmed reply (at most 64 KiB of it) or, when that is empty, the status's standard phrase; the
// line is written through InertText as sendFail's.
void postJSON(std::string_view url, const core::Transaction& tx);

}  // namespace norv::norvctl
