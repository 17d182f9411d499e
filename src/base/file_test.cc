#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/expect_error.h"
#include "testing/temp_dir.h"

namespace norv {
namespace {

TEST(FileTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  testing::TempDir dir;
  std::string path = dir.str() + "/sub/dir";
  ASSERT_TRUE(MkdirAll(path, 0755).ok());
  ASSERT_TRUE(MkdirAll(path, 0755).ok());
  std::string file = path + "/x.json";
  ASSERT_TRUE(WriteFileAtomic(file, "first", 0644).ok());
  ASSERT_TRUE(WriteFileAtomic(file, "second", 0644).ok());
  EXPECT_EQ(*ReadFile(file), "second");
  EXPECT_FALSE(PathExists(file + ".tmp"));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto entries = ListDir(path).value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "x.json");
  EXPECT_FALSE(entries[0].is_dir);

  auto missing = ReadFile(dir.str() + "/nope");
  EXPECT_TRUE(missing.error().Is(kNotFound));
  EXPECT_ERROR(missing, "open " + dir.str() + "/nope: no such file or directory");
}

TEST(FileTest, InputFileReadsInPiecesAndReportsErrors) {
  testing::TempDir dir;
  std::string file = dir.str() + "/data.bin";
  ASSERT_TRUE(WriteFile(file, "abcdefg", 0644).ok());
  auto in = InputFile::Open(file);
  ASSERT_TRUE(in.ok()) << in.error().message();
  InputFile moved = std::move(in).value();  // the descriptor follows the move
  std::string got;
  char buf[3];
  for (;;) {
    auto n = moved.Read(buf);
    ASSERT_TRUE(n.ok()) << n.error().message();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "abcdefg");

  EXPECT_EQ(InputFile::Open(dir.str() + "/nope").error().message(),
            "open " + dir.str() + "/nope: no such file or directory");
  auto directory = InputFile::Open(dir.str());
  ASSERT_TRUE(directory.ok());
  EXPECT_EQ(directory->Read(buf).error().message(), "read " + dir.str() + ": is a directory");
}

TEST(FileTest, JoinPathDropsLeadingDotSlash) {
  EXPECT_EQ(JoinPath("./data", "miner.key"), "data/miner.key");
  EXPECT_EQ(JoinPath("/tmp/d/", "peers.json"), "/tmp/d/peers.json");
  EXPECT_EQ(JoinPath("data", "blocks"), "data/blocks");
}

TEST(ErrorTest, WrapKeepsKind) {
  static constexpr ErrorKind kKind{"invalid tx"};
  Error base("invalid tx", &kKind);
  Error wrapped = base.Wrap("bad nonce, got 8 want 9");
  EXPECT_EQ(wrapped.message(), "invalid tx: bad nonce, got 8 want 9");
  EXPECT_TRUE(wrapped.Is(base));
  Error annotated = base.Annotate("compute orphan hash");
  EXPECT_EQ(annotated.message(), "compute orphan hash: invalid tx");
  EXPECT_TRUE(annotated.Is(kKind));
  EXPECT_FALSE(Error("invalid tx").Is(base));
}

}  // namespace
}  // namespace norv
