// send: a signed transfer from the wallet's key, posted to the node's pool.
#include <fmt/format.h>

#include <cstdio>
#include <ctime>

#include "base/hex.h"
#include "base/strings.h"
#include "core/json_form.h"
#include "core/keys.h"
#include "norvctl/commands.h"

namespace norv::norvctl {
namespace {

// The one field of /balance that send needs.
struct NonceReply {
  static constexpr char kName[] = "nonceReply";
  uint64_t nonce = 0;

  // A key other than nonce is passed over with Ok, so further members of the reply do not fail the
  // decoding. The bound is the whole range of the field, which leaves the top value for
  // NextNonceOrFail to deal with.
  Status ReadField(std::string_view key, json::Element v) {
    if (json::KeyEquals(key, "nonce")) {
      return json::ReadUint(v, "nonceReply.nonce", UINT64_MAX, &nonce);
    }
    return Ok();
  }
};

}  // namespace

// Any status from 300 up is an error before the body is looked at, so an error page is never
// decoded as a balance.
Result<uint64_t> fetchNonce(std::string_view rpc, std::string_view address) {
  NORV_ASSIGN_OR_RETURN(
      http::ClientResponse res,
      SharedClient().Get(fmt::format("{}/balance?addr={}", rpc, address), kMaxReplyBytes));
  if (res.status >= 300) return Error(fmt::format("rpc error: status {}", res.status));
  NonceReply reply;
  NORV_RETURN_IF_ERROR(DecodeRecord(res.body, &reply));
  return reply.nonce;
}

// Gives the nonce for the next transaction, one above the node's: 7 gives 8. The result is never
// 0, which send and stamp take to mean that no -nonce was given.
uint64_t NextNonceOrFail(std::string_view rpc, std::string_view address) {
  auto fetched = fetchNonce(rpc, address);
  if (!fetched.ok()) sendFail(fetched.error());
  // A confirmed nonce at the top of the range has no successor; the node would refuse 0.
  if (*fetched == UINT64_MAX) sendFail("nonce overflow");
  return *fetched + 1;
}

// Both amounts are compared as integers in base units, and a fee equal to the ceiling passes: with
// a ceiling of 500 units, 500 is accepted and 501 ends the command. It must run before the
// transaction is signed and posted.
void CheckFeeCeiling(uint64_t fee, std::string_view maxfee) {
  auto ceiling = parseNORV(maxfee);
  if (!ceiling.ok()) sendFail(ceiling.error().Annotate("invalid -maxfee"));
  if (fee <= *ceiling) return;
  sendFail(fmt::format(
      "fee {} NORV ({} base units) is above the ceiling of {} NORV ({} base units); pass "
      "-maxfee to allow it",
      formatNORV(fee), fee, formatNORV(*ceiling), *ceiling));
}

// The caller passes whether the nonce is nonzero, so an explicit -nonce 0 counts as none here too.
void CheckOffline(bool has_nonce, const WaitFlags& wait) {
  if (!has_nonce) sendFail("-offline needs -nonce: no node is asked for it");
  if (*wait.wait) sendFail("-wait needs a node: not with -offline");
}

void PrintOffline(const core::Transaction& tx) { PrintJSON(core::EncodeTransaction(tx)); }

void send(const std::vector<std::string>& args) {
  SendFlags flags;
  ParseOptions(flags.set, args);
  if (*flags.offline) CheckOffline(*flags.nonce != 0, flags.wait);
  if (flags.to->empty()) sendFail("recipient address required: use -to ADDRESS");
  if (!flags.amt->empty() && *flags.raw != 0) sendFail("use either -amt or -raw, not both");

  // Here -raw is already in base units, while -amt is converted by parseNORV. A -raw of 0 counts
  // as not given.
  uint64_t amount = *flags.raw;
  if (!flags.amt->empty()) {
    auto parsed = parseNORV(*flags.amt);
    if (!parsed.ok()) sendFail(parsed.error());
    amount = *parsed;
  } else if (amount == 0) {
    sendFail("amount required: use -amt NORV or -raw BASE_UNITS");
  }

  auto fee = parseNORV(*flags.fee);
  if (!fee.ok()) sendFail(fee.error().Annotate("invalid fee"));
  CheckFeeCeiling(*fee, *flags.maxfee);

  auto kp = LoadWalletKey(*flags.key);
  if (!kp.ok()) sendFail(kp.error());
  std::string from = core::AddressFromPub(kp->Pub);

  // With -offline this is nonzero, since CheckOffline has run, so the node is not asked.
  uint64_t nonce = *flags.nonce;
  if (nonce == 0) nonce = NextNonceOrFail(*flags.rpc, from);

  core::Transaction tx;
  tx.TimeUTC = static_cast<int64_t>(std::time(nullptr));
  tx.Type = core::TxTransfer;
  tx.PubKey = kp->Pub;
  tx.Nonce = nonce;
  tx.Fee = *fee;
  tx.To = *flags.to;
  tx.Amount = amount;
  // Signing comes after every field is filled in: a signed field changed later would leave a
  // signature that does not verify.
  if (Status s = tx.Sign(kp->Priv); !s.ok()) sendFail(s.error());
  if (*flags.offline) return PrintOffline(tx);

  postJSON(*flags.rpc + "/submitTx", tx);
  // The hash is computed here, not taken from the node's reply. The transaction is already posted,
  // so a failure only leaves the text empty.
  auto tx_hash = tx.Hash();
  const std::string hash = tx_hash.ok() ? HexEncode(*tx_hash) : "";

  if (!JsonOutput()) {
    fmt::print(
        "========================\n"
        "Norv Transfer Submitted\n"
        "========================\n"
        "From  : {}\n"
        "To    : {}\n"
        "Amount: {} NORV\n"
        "Fee   : {} NORV\n"
        "Nonce : {}\n",
        from, *flags.to, formatNORV(amount), formatNORV(*fee), nonce);
    std::fflush(stdout);
  }
  // The summary is flushed before this wait, which may be long. With JSON nothing is printed until
  // it ends, so the output is one object.
  auto waited = WaitIfAsked(flags.wait, *flags.rpc, hash, from, nonce);
  if (JsonOutput()) {
    json::Writer w;
    w.BeginObject();
    w.Key("hash").String(hash);
    w.Key("from").String(from);
    w.Key("to").String(*flags.to);
    w.Key("amount").Uint(amount);
    w.Key("amount_norv").String(formatNORV(amount));
    w.Key("fee").Uint(*fee);
    w.Key("fee_norv").String(formatNORV(*fee));
    w.Key("nonce").Uint(nonce);
    if (waited) WriteTxState(w, *waited);
    w.EndObject();
    PrintJSON(w.Take());
  } else if (waited) {
    fmt::print("Hash  : {}\nState : confirmed in block {}, {}\n", hash, waited->height,
               ConfirmationsText(waited->confirmations));
  }
}

}  // namespace norv::norvctl
