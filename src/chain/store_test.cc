#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "base/file.h"
#include "base/hex.h"
#include "core/json_form.h"
#include "testing/chain/chain_fixture.h"
#include "testing/expect_error.h"

namespace norv::chain {
namespace {

using testing::ChainTest;
using testing::NewKey;
using testing::NodeConfig;
using testing::SignTransfer;

// Checks an error text against `want`: the whole message, or its beginning when it ends in "...".
void ExpectMessage(const std::string& got, const std::string& want) {
  if (want.ends_with("...")) {
    EXPECT_EQ(got.rfind(want.substr(0, want.size() - 3), 0), 0u) << got;
  } else {
    EXPECT_EQ(got, want);
  }
}

// Makes the file operations `op` on a file whose name begins with `name` fail as a full disk
// would (a block's file is written under its name and a suffix: ".tmp", or ".<n>.tmp" ahead of
// its change).
Chain::FileFault FailOn(std::string op, std::string name) {
  return [op, name](std::string_view o, const std::string& path) -> Status {
    if (o == op && path.substr(path.rfind('/') + 1).starts_with(name)) {
      return Error(fmt::format("write {}: no space left on device", path));
    }
    return Ok();
  };
}

TEST_F(ChainTest, MinedBlockWhoseFilesCannotBeWrittenLeavesEverythingAsBefore) {
  Mine();
  ASSERT_TRUE(
      ch().SubmitTx(SignTransfer(miner_, NewKey().addr, 10, 1000, 1, clock_.Unix()).value()).ok());
  const auto files = ListDir(blocksDir(dir_.str())).value().size();
  ASSERT_TRUE(ch().SyncStateFile().ok());
  const std::string state_file = *ReadFile(statePath(dir_.str()));
  const uint64_t balance = ch().Balance(miner_.addr);
  const std::pair<const char*, const char*> faults[] = {
      {"write", "00000000000000000002.json"},
      {"rename", "00000000000000000002.json"},
      {"sync", "blocks"},
  };
  for (const auto& [op, suffix] : faults) {
    ch().SetFileFaultForTest(FailOn(op, suffix));
    EXPECT_FALSE(ch().MineOneBlock(miner_.addr).ok()) << op << " " << suffix;
    EXPECT_EQ(ch().Height(), 1u);
    EXPECT_EQ(ch().Balance(miner_.addr), balance);
    EXPECT_EQ(ch().MempoolLen(), 1u);
    EXPECT_EQ(ListDir(blocksDir(dir_.str())).value().size(), files);  // no block, no leftover
    ASSERT_TRUE(ch().SyncStateFile().ok());
    EXPECT_EQ(*ReadFile(statePath(dir_.str())), state_file);
  }
  // Once files can be written again, the next block takes the same height, and the directory
  // still loads.
  ch().SetFileFaultForTest(nullptr);
  BlockPtr b = Mine();
  EXPECT_EQ(b->Height, 2u);
  EXPECT_EQ(b->Txs.size(), 1u);
  EXPECT_EQ(ch().MempoolLen(), 0u);
  Mine();
  Open();
  EXPECT_EQ(ch().Height(), 3u);
}

TEST_F(ChainTest, StateFileIsWrittenAfterTheChangeAndAFailedWriteOnlyLags) {
  Mine();
  ASSERT_TRUE(ch().SyncStateFile().ok());
  const std::string before = *ReadFile(statePath(dir_.str()));
  // The state file is derived: a change whose state file cannot be written still holds.
  for (const char* op : {"write", "rename"}) {
    ch().SetFileFaultForTest(
        FailOn(op, op == std::string("write") ? "state.json.tmp" : "state.json"));
    ASSERT_NE(Mine(), nullptr);
    Status written = ch().SyncStateFile();
    EXPECT_FALSE(written.ok()) << op;
    EXPECT_EQ(*ReadFile(statePath(dir_.str())), before) << op;
    EXPECT_FALSE(PathExists(statePath(dir_.str()) + ".tmp")) << op;
  }
  ch().SetFileFaultForTest(nullptr);
  Mine();
  ASSERT_TRUE(ch().SyncStateFile().ok());
  State replay = ch().ValidateChainAndRebuildState(ch().BlocksSnapshot()).value();
  EXPECT_EQ(*ReadFile(statePath(dir_.str())), replay.EncodeFile());
  EXPECT_EQ(ch().Height(), 4u);

  // A burst of changes ends with the newest state on disk, also when the chain is closed at once.
  for (int i = 0; i < 5; ++i) Mine();
  const std::string want =
      ch().ValidateChainAndRebuildState(ch().BlocksSnapshot()).value().EncodeFile();
  chain_.reset();
  EXPECT_EQ(*ReadFile(statePath(dir_.str())), want);
}

TEST_F(ChainTest, ReopenLoadsChecksAndRebuilds) {
  Mine();
  Mine();
  ASSERT_TRUE(ch().SyncStateFile().ok());
  std::string state_before = *ReadFile(statePath(dir_.str()));
  ASSERT_TRUE(WriteFile(statePath(dir_.str()), "{}", 0644).ok());  // rebuilt from the blocks
  ASSERT_TRUE(WriteFile(blockPath(dir_.str(), 1) + ".tmp", "torn", 0644).ok());  // ignored
  Open();
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(ch().Balance(miner_.addr), 2 * 753968253u);
  // The rebuilt state reaches the file through the state writer, once the chain is open.
  ASSERT_TRUE(ch().SyncStateFile().ok());
  EXPECT_EQ(*ReadFile(statePath(dir_.str())), state_before);
}

TEST_F(ChainTest, MissingMiddleBlockFileAndMissingHash) {
  Mine();
  Mine();
  Mine();
  ASSERT_TRUE(RemoveFile(blockPath(dir_.str(), 1)).ok());
  auto r = NewChain(NodeConfig(dir_.str()), clock_.AsClock());
  EXPECT_ERROR(r, "non-contiguous blocks on disk at index 1, got height 2");

  core::Block b = ch().BlockSnapshot(2).value();
  b.Hash.clear();
  ASSERT_TRUE(WriteFile(blockPath(dir_.str(), 1), core::EncodeBlock(b), 0644).ok());
  r = NewChain(NodeConfig(dir_.str()), clock_.AsClock());
  EXPECT_ERROR(r, "block 00000000000000000001.json missing hash");
}

TEST_F(ChainTest, OpeningErrorsNameTheirFile) {
  Mine();
  Mine();
  ASSERT_TRUE(ch().SyncStateFile().ok());  // no write of the open chain's comes after the cases'
  const std::string block2 = blockPath(dir_.str(), 2);
  const std::string good = *ReadFile(block2);
  struct Case {
    std::string path;
    std::string content;
    std::string error;  // the whole message, or its beginning when it ends in "..."
  };
  core::Block forged = ch().BlockSnapshot(2).value();
  forged.Nonce++;
  const Case cases[] = {
      {statePath(dir_.str()), "{", statePath(dir_.str()) + ": invalid JSON..."},
      {block2, "[", block2 + ": invalid JSON..."},
      {block2, core::EncodeBlock(forged), block2 + ": block hash mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::string before = *ReadFile(c.path);
    ASSERT_TRUE(WriteFile(c.path, c.content, 0644).ok());
    auto r = NewChain(NodeConfig(dir_.str()), clock_.AsClock());
    ASSERT_FALSE(r.ok());
    ExpectMessage(r.error().message(), c.error);
    ASSERT_TRUE(WriteFile(c.path, before, 0644).ok());
  }
  EXPECT_EQ(*ReadFile(block2), good);
}

// The block files are read and decoded on all cores; of several bad ones, the first in name order
// is the one reported, whichever is found first.
TEST_F(ChainTest, OfSeveralBadBlockFilesTheFirstInNameOrderIsReported) {
  for (int i = 0; i < 7; ++i) Mine();
  std::vector<std::string> good;
  for (uint64_t h = 0; h <= 7; ++h) good.push_back(*ReadFile(blockPath(dir_.str(), h)));
  auto no_hash = [&](uint64_t h) {
    core::Block b = ch().BlockSnapshot(static_cast<int64_t>(h)).value();
    b.Hash.clear();
    return core::EncodeBlock(b);
  };
  struct Case {
    std::vector<std::pair<uint64_t, std::string>> files;
    std::string error;  // the whole message, or its beginning when it ends in "..."
  };
  const Case cases[] = {
      {{{3, "["}, {5, no_hash(5)}}, blockPath(dir_.str(), 3) + ": invalid JSON..."},
      {{{3, no_hash(3)}, {5, "["}, {6, "{"}}, "block 00000000000000000003.json missing hash"},
      {{{1, "{"}, {7, no_hash(7)}}, blockPath(dir_.str(), 1) + ": invalid JSON..."},
      {{{6, no_hash(6)}, {7, "["}}, "block 00000000000000000006.json missing hash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    for (const auto& [h, content] : c.files) {
      ASSERT_TRUE(WriteFile(blockPath(dir_.str(), h), content, 0644).ok());
    }
    for (int run = 0; run < 5; ++run) {
      auto r = NewChain(NodeConfig(dir_.str()), clock_.AsClock());
      ASSERT_FALSE(r.ok());
      ExpectMessage(r.error().message(), c.error);
    }
    for (const auto& [h, content] : c.files) {
      ASSERT_TRUE(WriteFile(blockPath(dir_.str(), h), good[h], 0644).ok());
    }
  }
  Open();
  EXPECT_EQ(ch().Height(), 7u);
}

}  // namespace
}  // namespace norv::chain
