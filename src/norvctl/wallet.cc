// keygen, addr and balance: wallet key files, their addresses, and an account's balance.
#include <fmt/format.h>

#include "base/file.h"
#include "base/strings.h"
#include "core/json_form.h"
#include "core/keys.h"
#include "norvctl/commands.h"

namespace norv::norvctl {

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
  if (Status s = core::SavePrivateKey(path, kp->Priv); !s.ok()) Abort(s.error());
  if (JsonOutput()) {
    json::Writer w;
    w.BeginObject().Key("address").String(core::AddressFromPub(kp->Pub)).Key("path").String(path);
    PrintJSON(w.EndObject().Take());
    return;
  }
  fmt::print("saved: {}\naddress: {}\n", path, core::AddressFromPub(kp->Pub));
}

void addr(const std::vector<std::string>& args) {
  AddrFlags flags;
  ParseOptions(flags.set, args);
  auto kp = core::LoadPrivateKey(*flags.key);
  if (!kp.ok()) Abort(kp.error());
  if (JsonOutput()) {
    json::Writer w;
    PrintJSON(
        w.BeginObject().Key("address").String(core::AddressFromPub(kp->Pub)).EndObject().Take());
    return;
  }
  fmt::print("{}\n", core::AddressFromPub(kp->Pub));
}

void balance(const std::vector<std::string>& args) {
  BalanceFlags flags;
  ParseOptions(flags.set, args);
  std::string address = *flags.addr;
  std::string label = "custom address";
  if (address.empty()) {
    auto kp = core::LoadPrivateKey(*flags.key);
    if (!kp.ok()) Abort(kp.error());
    address = core::AddressFromPub(kp->Pub);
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
