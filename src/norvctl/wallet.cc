// keygen, addr and balance: wallet key files, their addresses, and an account's balance.
#include <fmt/format.h>

#include <cstdlib>
#include <span>

#include "base/file.h"
#include "base/hex.h"
#include "base/strings.h"
#include "core/json_form.h"
#include "core/keys.h"
#include "crypto/seal.h"
#include "norvctl/commands.h"

namespace norv::norvctl {

namespace {

// A repeat that differs is asked for again, this many times in all.
constexpr int kPassphraseTries = 3;

// The sealed key file text of priv under a new passphrase: from the variable when it is set, else
// asked on the terminal and repeated (a differing repeat asks for both again, kPassphraseTries
// times in all).
Result<std::string> SealUnderNewPassphrase(std::span<const uint8_t> priv, const char* env_name) {
  std::string passphrase;
  for (int attempt = 1;; ++attempt) {
    NORV_ASSIGN_OR_RETURN(passphrase, ReadPassphrase(env_name, "New passphrase: "));
    if (std::getenv(env_name) != nullptr) break;
    NORV_ASSIGN_OR_RETURN(std::string again, ReadPassphrase(env_name, "Repeat it: "));
    const bool same = again == passphrase;
    crypto::Wipe(again);
    if (same) break;
    crypto::Wipe(passphrase);
    if (attempt == kPassphraseTries) {
      return Error(fmt::format("the passphrases differ ({} tries)", kPassphraseTries));
    }
    TellTerminal("The passphrases differ; try again.\n");
  }
  auto text = core::SealPrivateKey(priv, passphrase);
  crypto::Wipe(passphrase);
  return text;
}

}  // namespace

void keygen(const std::vector<std::string>& args) {
  KeygenFlags flags;
  ParseOptions(flags.set, args);
  const std::string& path = *flags.out;
  // A directory that cannot be made shows up as the save's error.
  if (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    (void)MkdirAll(path.substr(0, slash), 0755);
  }
  auto kp = core::Generate();
  if (!kp.ok()) Abort(kp.error());
  // Never replaces an existing file: a key that holds coins must not be lost to a typo.
  if (*flags.encrypt) {
    auto sealed = SealUnderNewPassphrase(kp->Priv, kPassphraseEnv);
    if (!sealed.ok()) Abort(sealed.error());
    if (Status s = CreateFileExclusive(path, *sealed, 0600); !s.ok()) Abort(s.error());
  } else if (Status s = core::SavePrivateKey(path, kp->Priv); !s.ok()) {
    Abort(s.error());
  }
  if (JsonOutput()) {
    json::Writer w;
    w.BeginObject().Key("address").String(core::AddressFromPub(kp->Pub)).Key("path").String(path);
    if (*flags.encrypt) w.Key("sealed").Bool(true);
    PrintJSON(w.EndObject().Take());
    return;
  }
  fmt::print("saved: {}\naddress: {}\n", path, core::AddressFromPub(kp->Pub));
}

void addr(const std::vector<std::string>& args) {
  AddrFlags flags;
  ParseOptions(flags.set, args);
  auto address = LoadWalletAddress(*flags.key);
  if (!address.ok()) Abort(address.error());
  if (JsonOutput()) {
    json::Writer w;
    PrintJSON(w.BeginObject().Key("address").String(*address).EndObject().Take());
    return;
  }
  fmt::print("{}\n", *address);
}

void balance(const std::vector<std::string>& args) {
  BalanceFlags flags;
  ParseOptions(flags.set, args);
  std::string address = *flags.addr;
  std::string label = "custom address";
  if (address.empty()) {
    auto own = LoadWalletAddress(*flags.key);
    if (!own.ok()) Abort(own.error());
    address = *own;
    label = *flags.key;
  }
  auto reply = FetchOrAbort<core::BalanceReply>(*flags.rpc + "/balance?addr=" + address);
  if (JsonOutput()) {
    json::Writer w;
    w.BeginObject();
    w.Key("wallet").String(label);
    w.Key("address").String(reply.addr);
    w.Key("balance").Uint(reply.balance);
    w.Key("balance_norv").String(formatNORV(reply.balance));
    w.Key("nonce").Uint(reply.nonce);
    PrintJSON(w.EndObject().Take());
    return;
  }
  // The node's text is shown inert: no reply can start a line of its own or drive the terminal.
  fmt::print(
      "========================\n"
      "Norv Wallet Balance\n"
      "========================\n"
      "Wallet : {}\n"
      "Address: {}\n"
      "Balance: {} NORV\n"
      "Raw     : {} base units\n"
      "Nonce   : {}\n",
      label, InertText(reply.addr), formatNORV(reply.balance), reply.balance, reply.nonce);
}

}  // namespace norv::norvctl

namespace norv::norvctl {

void passwd(const std::vector<std::string>& args) {
  PasswdFlags flags;
  ParseOptions(flags.set, args);
  const std::string& path = *flags.key;
  if (*flags.decrypt) {
    auto text = ReadRegularFile(path, core::kMaxKeyFileBytes);
    if (!text.ok()) sendFail(text.error());
    if (!core::IsSealedKeyText(*text)) sendFail(fmt::format("{} is not sealed", path));
  }
  auto kp = LoadWalletKey(path);  // asks for the current passphrase of a sealed file
  if (!kp.ok()) sendFail(kp.error());
  const std::string address = core::AddressFromPub(kp->Pub);
  std::string replacement;
  if (*flags.decrypt) {
    if (!*flags.yes) {
      auto yes = ConfirmOnTerminal(fmt::format(
          "The key of {} will be written unsealed to {}: whoever can read the file can spend "
          "from it.",
          address, path));
      if (!yes.ok()) {
        crypto::Wipe(kp->Priv);
        sendFail(yes.error().message() == "no terminal"
                     ? std::string("no terminal to confirm on: pass -yes to write the plain key")
                     : yes.error().message());
      }
      if (!*yes) {
        crypto::Wipe(kp->Priv);
        sendFail("not confirmed: the key file is left sealed");
      }
    }
    replacement = HexEncode(kp->Priv);
  } else {
    auto sealed = SealUnderNewPassphrase(kp->Priv, kNewPassphraseEnv);
    if (!sealed.ok()) {
      crypto::Wipe(kp->Priv);
      sendFail(sealed.error());
    }
    replacement = std::move(sealed).value();
  }
  crypto::Wipe(kp->Priv);
  // The new file is written whole beside the old one and renamed over it: the path holds the old
  // key file or the new one at every moment, never neither.
  Status s = WriteFileAtomic(path, replacement, 0600, ".passwd-tmp");
  crypto::Wipe(replacement);
  if (!s.ok()) sendFail(s.error());
  const bool sealed = !*flags.decrypt;
  if (JsonOutput()) {
    json::Writer w;
    w.BeginObject().Key("address").String(address).Key("path").String(path);
    PrintJSON(w.Key("sealed").Bool(sealed).EndObject().Take());
    return;
  }
  fmt::print("{}: {}\naddress: {}\n", sealed ? "sealed" : "unsealed", path, address);
}

}  // namespace norv::norvctl
