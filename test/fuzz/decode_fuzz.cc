// libFuzzer target for everything that decodes outside input: the records' JSON form, the state
// file and the option parser. Build and run with test/fuzz/run.sh.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/options.h"
#include "chain/state.h"
#include "core/json_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto b = norv::core::DecodeBlock(text); b.ok()) {
    // What decodes must encode and decode to the same record.
    auto again = norv::core::DecodeBlock(norv::core::EncodeBlock(*b));
    if (!again.ok() || !(*again == *b)) __builtin_trap();
    (void)b->ComputeHash();
    for (const auto& tx : b->Txs) (void)tx.Verify();
  }
  if (auto tx = norv::core::DecodeTransaction(text); tx.ok()) {
    auto again = norv::core::DecodeTransaction(norv::core::EncodeTransaction(*tx));
    if (!again.ok() || !(*again == *tx)) __builtin_trap();
  }
  (void)norv::chain::DecodeState(text);

  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  norv::FlagSet flags("fuzz");
  flags.String("s", "d", "text");
  flags.Uint("n", 0, "number");
  flags.Bool("b", false, "switch");
  (void)flags.Parse(args);
  return 0;
}
