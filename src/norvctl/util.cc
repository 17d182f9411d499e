// Amounts, failure styles and the node client of the wallet.
#include "norvctl/util.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/file.h"
#include "base/strings.h"
#include "core/json_form.h"
#include "crypto/seal.h"
#include "http/message.h"

namespace norv::norvctl {
namespace {

using namespace std::chrono_literals;

// The largest whole number of NORV whose base units fit in 64 bits.
constexpr uint64_t kMaxWholeNORV = UINT64_MAX / baseUnitsPerNORV;

// Decimal digits only, within 64 bits.
bool ParseDecimal(std::string_view s, uint64_t* out) {
  // Empty text, signs and spaces are refused, and *out is written only on success.
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before it can happen. With v at 1844674407370955161, a next digit of 5
    // gives exactly UINT64_MAX and passes; with 6 the limit drops to 1844674407370955160 and the
    // text is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// One failure line on standard error: the text made inert, then the line feed that ends it.
void WriteFailLine(std::string_view text) {
  std::string line = InertText(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// One switch for the whole process, read by FailWith and ParseOptions. A failure before it is set
// comes out as plain text.
bool json_output = false;

}  // namespace

bool JsonOutput() { return json_output; }
void SetJsonOutput(bool on) { json_output = on; }

// Scans the raw arguments without the option parser, so the answer is known even when parsing
// later fails. The last occurrence wins: "-json -json=false" gives false.
bool WantsJson(const std::vector<std::string>& args) {
  bool wants = false;
  for (std::string_view a : args) {
    if (a == "--") break;
    if (a.starts_with("--")) {
      a.remove_prefix(2);
    } else if (a.starts_with("-")) {
      a.remove_prefix(1);
    } else {
      // Scanning goes on past plain arguments, so a -json after a transaction hash still counts.
      continue;
    }
    if (a == "json") wants = true;
    if (a.starts_with("json=")) {
      std::string_view v = a.substr(5);
      // Any other value, such as "yes" or nothing after the equals sign, turns the switch off.
      wants = v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True";
    }
  }
  return wants;
}

void PrintJSON(std::string_view json_text) {
  std::string line = std::string(json_text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Takes two texts because the plain line carries a prefix such as "error: " or "panic: ", while
// the JSON value holds the bare message. Only the one for the current mode is used.
void FailWith(std::string_view text, std::string_view json_text, int status) {
  if (json_output) {
    json::Writer w;
    w.BeginObject().Key("error").String(json_text).EndObject();
    PrintJSON(w.Take());
  } else {
    WriteFailLine(text);
  }
  Exit(status);
}

void ParseOptions(FlagSet& flags, const std::vector<std::string>& args) {
  if (!json_output) {
    ParseOrExit(flags, args);
  } else if (Status status = flags.Parse(args); !status.ok()) {
    if (status.error().Is(kHelpRequested)) ParseOrExit(flags, args);  // the listing; exits
    // The plain text may be empty because this branch runs only with -json.
    FailWith("", status.error().message(), 2);
  }
  // The node's address from the environment, when the command line names none. Not counted as
  // given: a command that behaves otherwise with -rpc (verify -receipt) stays offline.
  if (flags.Has("rpc") && !flags.IsSet("rpc")) {
    if (const char* env = std::getenv(kRpcEnv); env != nullptr && *env != '\0') {
      (void)flags.Set("rpc", env);
    }
  }
}

// The padding to eight digits carries the value: 5 base units give "0.00000005", which would read
// as "0.5" without it.
std::string formatNORV(uint64_t amount) {
  return fmt::format("{}.{:08d}", amount / baseUnitsPerNORV, amount % baseUnitsPerNORV);
}

// Both parts are read as whole numbers, with no floating point and so no rounding: "1.5" gives
// whole 1 and fraction 50000000, together 150000000.
Result<uint64_t> parseNORV(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return Error("amount cannot be empty");
  if (s[0] == '-') return Error("amount cannot be negative");
  std::vector<std::string> parts = Split(s, '.');
  if (parts.size() > 2) return Error(fmt::format("invalid amount {}", Quote(text)));

  std::string whole_text = parts[0].empty() ? "0" : parts[0];
  uint64_t whole = 0;
  if (!ParseDecimal(whole_text, &whole)) {
    return Error(fmt::format("invalid whole amount {}", Quote(whole_text)));
  }
  // The limit is 184467440737, which keeps the multiplication below within 64 bits.
  if (whole > kMaxWholeNORV) return Error("amount is too large");

  uint64_t fraction = 0;
  if (parts.size() == 2) {
    std::string digits = parts[1];
    // Must precede the padding, where 8 minus a larger size would wrap. Digits beyond the eighth
    // are an error, even zeros.
    if (digits.size() > 8) return Error("NORV supports at most 8 decimal places");
    // Zeros on the right turn the digits into base units: "5" becomes 50000000 and "05" becomes
    // 5000000.
    digits.append(8 - digits.size(), '0');
    if (!ParseDecimal(digits, &fraction)) return Error("invalid decimal amount");
  }

  uint64_t scaled = whole * baseUnitsPerNORV;  // cannot wrap: whole <= kMaxWholeNORV
  // Matters only at the largest whole amount, where a fraction of up to 9551615 base units still
  // fits.
  if (fraction > UINT64_MAX - scaled) return Error("amount is too large");
  uint64_t total = scaled + fraction;
  if (total == 0) return Error("amount must be greater than zero");
  return total;
}

// std::exit does not unwind the stack, so destructors of local objects in the calling functions do
// not run; whatever depends on them must be done before the call.
void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

void sendFail(std::string_view text) { FailWith(fmt::format("error: {}", text), text, 1); }

void sendFail(const Error& error) { sendFail(error.message()); }

void Abort(std::string_view message) { FailWith(fmt::format("panic: {}", message), message, 2); }

void Abort(const Error& error) { Abort(error.message()); }

namespace {

// One line read from the terminal (/dev/tty) after the prompt, echoed or not. Errors: "no
// terminal" (none to open), a read failure.
Result<std::string> ReadTerminalLine(std::string_view prompt, bool echo) {
  // Opening /dev/tty instead of using the standard streams lets the question reach the user when
  // those are redirected.
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return Error("no terminal");
  termios saved{};
  // The settings are saved for the restore below; when they cannot be read, they are not changed
  // either.
  const bool is_terminal = tcgetattr(tty, &saved) == 0;
  if (is_terminal && !echo) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still shows the final line feed, so the cursor moves on although the typed characters
    // stay hidden.
    quiet.c_lflag |= ECHONL;
    // Done before the prompt is written, so echo is off by the time the user is asked. TCSAFLUSH
    // also discards input typed earlier.
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  (void)!write(tty, prompt.data(), prompt.size());
  std::string line;
  char c;
  ssize_t n;
  // Stops at a line feed, at the end of input or on an error. The end of input is not a failure:
  // what was read so far is returned.
  while ((n = read(tty, &c, 1)) == 1 && c != '\n') {
    if (line.size() < 4096) line.push_back(c);
  }
  // Comes before the test of n, so echo returns after a failed read too.
  if (is_terminal && !echo) tcsetattr(tty, TCSAFLUSH, &saved);
  close(tty);
  if (n < 0) return Error("reading from the terminal failed");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

// A variable that is set but empty is an error and does not fall back to the terminal.
Result<std::string> ReadPassphrase(const char* env_name, std::string_view prompt) {
  if (const char* set = std::getenv(env_name); set != nullptr) {
    if (*set == '\0') return Error("empty passphrase");
    return std::string(set);
  }
  auto line = ReadTerminalLine(prompt, false);
  if (!line.ok()) {
    // Matches the message text of ReadTerminalLine, so the two strings must change together.
    if (line.error().message() == "no terminal") {
      return Error(fmt::format("no terminal to ask for a passphrase: set {}", env_name));
    }
    return Error("reading the passphrase from the terminal failed");
  }
  if (line->empty()) return Error("empty passphrase");
  return line;
}

Result<bool> ConfirmOnTerminal(std::string_view question) {
  auto line = ReadTerminalLine(fmt::format("{} Type yes to go on: ", question), true);
  if (!line.ok()) return line.error();
  // Only "yes" in lower case, with surrounding space allowed, agrees; an empty line or the end of
  // input counts as no.
  return TrimSpace(*line) == "yes";
}

void TellTerminal(std::string_view text) {
  int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
  if (tty < 0) return;
  (void)!write(tty, text.data(), text.size());
  close(tty);
}

Result<std::string> LoadWalletAddress(const std::string& path) {
  NORV_ASSIGN_OR_RETURN(std::string text, ReadRegularFile(path, core::kMaxKeyFileBytes));
  if (!core::IsSealedKeyText(text)) {
    NORV_ASSIGN_OR_RETURN(core::KeyPair kp, core::ParsePrivateKey(text));
    // Only the public half is needed for the address, so the private one is wiped before going on.
    crypto::Wipe(kp.Priv);
    return core::AddressFromPub(kp.Pub);
  }
  auto pub = core::SealedPublicKey(text);
  if (!pub.ok()) return pub.error().Annotate(path);
  // Two layers are tested: the Result fails when the sealed text cannot be read, while an empty
  // value inside it means that no public key was kept.
  if (pub->has_value()) return core::AddressFromPub(**pub);
  // A file sealed before the public key was kept beside the secret: opened to find it.
  NORV_ASSIGN_OR_RETURN(core::KeyPair kp, LoadWalletKey(path));
  crypto::Wipe(kp.Priv);
  return core::AddressFromPub(kp.Pub);
}

Result<core::KeyPair> LoadWalletKey(const std::string& path) {
  NORV_ASSIGN_OR_RETURN(std::string text, ReadRegularFile(path, core::kMaxKeyFileBytes));
  if (!core::IsSealedKeyText(text)) return core::ParsePrivateKey(text);
  auto passphrase = ReadPassphrase(kPassphraseEnv, fmt::format("Passphrase for {}: ", path));
  if (!passphrase.ok()) return passphrase.error().Annotate(path);
  auto kp = core::OpenSealedKey(text, *passphrase);
  // Wiped before the result is tested, so a wrong passphrase is cleared as well.
  crypto::Wipe(*passphrase);
  if (!kp.ok()) return kp.error().Annotate(path);
  return kp;
}

const http::Client& SharedClient() {
  // Built on the first call and kept until the process ends, so the returned reference stays valid
  // across calls.
  static const http::Client client(30s);
  return client;
}

Status GetJSONBody(std::string_view url, std::string_view record, const FieldReader& read) {
  // Separate from SharedClient because the time-out belongs to the client: getJSON without a
  // client gives up after 5 seconds, not 30.
  static const http::Client client(5s);
  return GetJSONBodyWith(client, url, kMaxReplyBytes, record, read);
}

Status GetJSONBodyWith(const http::Client& client, std::string_view url, size_t max_body,
                       std::string_view record, const FieldReader& read) {
  NORV_ASSIGN_OR_RETURN(http::ClientResponse res, client.Get(url, max_body));
  if (res.status < 200 || res.status > 299) {
    return Error(fmt::format("rpc status {}", res.status));
  }
  return json::DecodeObject(res.body, record, read);
}

void postJSON(std::string_view url, const core::Transaction& tx) {
  // The JSON form of a record cannot fail to encode.
  std::string body = core::EncodeTransaction(tx);
  // The reply is used only for the failure text, hence the smaller limit.
  auto res = SharedClient().Post(url, body, "application/json", 65536);
  if (!res.ok()) {
    std::string text = fmt::format("rpc request failed: {}", res.error().message());
    FailWith("error: " + text, text, 1);
  }
  if (res->status >= 300) {
    std::string_view reply = TrimSpace(res->body);
    if (reply.empty()) reply = http::StatusText(static_cast<int>(res->status));
    std::string text = fmt::format("rpc status {}: {}", res->status, reply);
    FailWith("error: " + text, text, 1);
  }
}

}  // namespace norv::norvctl
