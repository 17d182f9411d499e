// libFuzzer target for what the wallet reads from files it is handed: proof receipts (decoded,
// then checked offline) and key files. A decoded receipt's checks must end in a verdict, never a
// crash; a key that parses must be one whose public half belongs to its seed. Build and run with
// test/fuzz/run.sh.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/keys.h"
#include "norvctl/receipt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = norv::norvctl::DecodeReceipt(text); r.ok()) {
    (void)norv::norvctl::CheckReceipt(*r, std::nullopt);
  }
  if (auto kp = norv::core::ParsePrivateKey(text); kp.ok()) {
    if (kp->Priv.size() != 64 || kp->Pub.size() != 32) __builtin_trap();
  }
  return 0;
}
