#include <gtest/gtest.h>

#include "base/file.h"
#include "base/hex.h"
#include "core/json_form.h"
#include "testing/chain/chain_fixture.h"
#include "testing/expect_error.h"

namespace norv::chain {
namespace {

using testing::ChainTest;
using testing::NodeConfig;

TEST_F(ChainTest, ReopenLoadsChecksAndRebuilds) {
  Mine();
  Mine();
  std::string state_before = *ReadFile(statePath(dir_.str()));
  ASSERT_TRUE(WriteFile(statePath(dir_.str()), "{}", 0644).ok());  // rebuilt from the blocks
  ASSERT_TRUE(WriteFile(blockPath(dir_.str(), 1) + ".tmp", "torn", 0644).ok());  // ignored
  Open();
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(ch().Balance(miner_.addr), 2 * 753968253u);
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
    if (c.error.ends_with("...")) {
      EXPECT_EQ(r.error().message().rfind(c.error.substr(0, c.error.size() - 3), 0), 0u)
          << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
    ASSERT_TRUE(WriteFile(c.path, before, 0644).ok());
  }
  EXPECT_EQ(*ReadFile(block2), good);
}

}  // namespace
}  // namespace norv::chain
