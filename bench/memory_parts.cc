// Where a node's memory goes: the heap bytes in use (glibc's mallinfo2) for each part of a chain
// opened as the node opens it, per account and per transaction.
//
//   memory_parts DATADIR
//
// Decodes every block file (a shared block each: what holding every block whole would take, for
// comparison), reads the state file, then opens the chain (the headers of its old blocks and the
// newest blocks whole, the state rebuilt from the blocks, the indexes, the undo records, the state
// file's text and the memory of verified signatures) and prints each figure.
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/file.h"
#include "chain/chain.h"
#include "lib/block_files.h"
#include "testing/chain/chain_fixture.h"

namespace norv {
namespace {

double HeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

int Run(const std::string& datadir) {
  const double base = HeapBytes();
  size_t txs = 0;
  double blocks_bytes = 0;
  {
    auto blocks = bench::ReadBlockFiles(datadir);
    if (!blocks.ok()) return std::fprintf(stderr, "%s\n", blocks.error().message().c_str()), 1;
    for (const auto& b : *blocks) txs += b->Txs.size();
    blocks_bytes = HeapBytes() - base;
  }
  size_t accounts = 0;
  double state_bytes = 0;
  {
    const double before = HeapBytes();
    auto st = chain::LoadState(chain::statePath(datadir));
    if (!st.ok()) return std::fprintf(stderr, "%s\n", st.error().message().c_str()), 1;
    accounts = st->size();
    state_bytes = HeapBytes() - before;
  }
  const double before = HeapBytes();
  auto ch = chain::NewChain(testing::NodeConfig(datadir), SystemClock());
  if (!ch.ok()) return std::fprintf(stderr, "%s\n", ch.error().message().c_str()), 1;
  const double chain_bytes = HeapBytes() - before;
  (void)(*ch)->SyncStateFile();  // the writer holds the file's text once it has written it
  const double chain_bytes_written = HeapBytes() - before;
  const double state_text = static_cast<double>(ReadFile(chain::statePath(datadir))->size());
  const double rest = chain_bytes_written - state_bytes - state_text;
  std::printf("accounts %zu transactions %zu\n", accounts, txs);
  std::printf("%-44s %10s %12s %12s\n", "part", "MB", "B/account", "B/tx");
  auto row = [&](const char* name, double bytes) {
    std::printf("%-44s %10.1f %12.0f %12.0f\n", name, bytes / 1e6,
                bytes / static_cast<double>(accounts), bytes / static_cast<double>(txs));
  };
  row("every block decoded (not held: for comparison)", blocks_bytes);
  row("state (one account map)", state_bytes);
  row("state file text (kept by the state writer)", state_text);
  row("headers, newest blocks, indexes, undo, signatures", rest);
  row("opened chain, in all", chain_bytes_written);
  (void)chain_bytes;
  return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATADIR\n", argv[0]);
    return 2;
  }
  return norv::Run(argv[1]);
}
