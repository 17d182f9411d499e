#include "norvd/send.h"

#include <chrono>
#include <ctime>

#include "base/file.h"
#include "base/hex.h"
#include "base/log.h"
#include "base/strings.h"
#include "chain/rules.h"
#include "core/json_form.h"
#include "core/types.h"
#include "http/client.h"
#include "norvd/node.h"
#include "norvd/startup.h"

namespace norv::norvd {
namespace {

constexpr std::chrono::seconds kSendTimeout{5};
// The most of a reply body that is read: far more than either reply ever holds.
constexpr size_t kMaxReplyBody = size_t{1} << 20;

}  // namespace

void runSendMode(const std::string& datadir, const std::string& rpc_addr,
                 const std::string& key_path, const std::string& send_to, uint64_t amount,
                 uint64_t fee) {
  const std::string to = AsciiLower(TrimSpace(send_to));
  if (!chain::ValidAddress(to)) log::FatalLine("sendto must be a 40-char lowercase hex address");
  if (amount == 0) log::FatalLine("amount must be > 0");

  const std::string path = key_path.empty() ? JoinPath(datadir, "miner.key") : key_path;
  (void)MkdirAll(datadir, 0755);  // a failure shows when the key is loaded or created
  auto kp = loadOrCreateMinerKey(path);
  if (!kp.ok()) log::FatalLine(kp.error().message());
  const std::string from = core::AddressFromPub(kp->Pub);

  const std::string base = normalizePeer(rpc_addr);
  const http::Client client(kSendTimeout);

  auto got = client.Get(base + "/balance?addr=" + from, kMaxReplyBody);
  if (!got.ok()) log::Fatalf("balance fetch failed: {}", got.error().message());
  if (got->status != 200) log::Fatalf("balance fetch status {}: {}", got->status, got->body);
  // A reply that is not an object is named as a value, the wallet names it as a field.
  auto reply = core::DecodeBalanceReply(got->body, {.value_error = true});
  if (!reply.ok()) log::Fatalf("balance decode failed: {}", reply.error().message());

  // Sums are checked, never wrapped: a wrapped need would pass the balance check below.
  uint64_t need = 0;
  if (__builtin_add_overflow(amount, fee, &need)) log::FatalLine("amount overflow");
  if (reply->balance < need) {
    log::Fatalf("insufficient balance: have {} need {}", reply->balance, need);
  }
  if (reply->nonce == UINT64_MAX) log::FatalLine("nonce overflow");

  core::Transaction tx;
  tx.Type = core::TxTransfer;
  tx.PubKey = kp->Pub;
  tx.Nonce = reply->nonce + 1;
  tx.Fee = fee;
  tx.TimeUTC = static_cast<int64_t>(std::time(nullptr));
  tx.To = to;
  tx.Amount = amount;
  Status signed_tx = tx.Sign(kp->Priv);
  if (!signed_tx.ok()) log::FatalLine(signed_tx.error().message());
  auto hash = tx.Hash();
  if (!hash.ok()) log::FatalLine(hash.error().message());

  auto posted = client.Post(base + "/submitTx", core::EncodeTransaction(tx), "application/json",
                            kMaxReplyBody);
  if (!posted.ok()) log::FatalLine(posted.error().message());
  if (posted->status != 200) log::Fatalf("submitTx status {}: {}", posted->status, posted->body);

  log::Logf("sent tx ok: from={} to={} amount={} fee={} nonce={} hash={}", from, to, amount, fee,
            tx.Nonce, HexEncode(*hash));
}

}  // namespace norv::norvd
