/*
 * Runs the file helpers against real files in a temporary directory that each file test makes for
 * itself, and compares errors by their full text. It covers replacement by rename, reading in
 * pieces, the refusal of FIFOs and devices, and the size bound at its edges. The last test is
 * about the Error type alone: how its text is built and how its kind is matched. The tests need a
 * POSIX system with /dev and /proc.
 */
#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "testing/expect_error.h"
#include "testing/temp_dir.h"

namespace norv {
namespace {

TEST(FileTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  testing::TempDir dir;
  std::string path = dir.str() + "/sub/dir";
  ASSERT_TRUE(MkdirAll(path, 0755).ok());
  // The second call finds the whole path in place and must still succeed.
  ASSERT_TRUE(MkdirAll(path, 0755).ok());
  std::string file = path + "/x.json";
  ASSERT_TRUE(WriteFileAtomic(file, "first", 0644).ok());
  // Writing twice makes the rename go over an existing file, not just create one.
  ASSERT_TRUE(WriteFileAtomic(file, "second", 0644).ok());
  EXPECT_EQ(*ReadFile(file), "second");
  EXPECT_FALSE(PathExists(file + ".tmp"));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask removes the file type bits, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto entries = ListDir(path).value();
  // A single entry shows that neither write left anything else beside the target.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "x.json");
  EXPECT_FALSE(entries[0].is_dir);

  auto missing = ReadFile(dir.str() + "/nope");
  ASSERT_FALSE(missing.ok());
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
  // Smaller than the seven bytes of the file, so the loop takes several reads (3, 3 and 1) before
  // the 0 that ends it.
  char buf[3];
  for (;;) {
    auto n = moved.Read(buf);
    ASSERT_TRUE(n.ok()) << n.error().message();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "abcdefg");

  EXPECT_ERROR(InputFile::Open(dir.str() + "/nope"),
               "open " + dir.str() + "/nope: no such file or directory");
  // Opening a directory for reading succeeds; the failure comes with the first Read.
  auto directory = InputFile::Open(dir.str());
  ASSERT_TRUE(directory.ok());
  EXPECT_ERROR(directory->Read(buf), "read " + dir.str() + ": is a directory");
}

// Files named by a user: a FIFO would hold a plain open() until a writer came, for good.
TEST(FileTest, RegularFileReadsRefuseWhatIsNotARegularFileAtOnce) {
  testing::TempDir dir;
  std::string fifo = dir.str() + "/fifo";
  // Nothing opens this FIFO for writing, so an open that waits would hang the test instead of
  // failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_ERROR(ReadRegularFile(fifo, 4096), "open " + fifo + ": not a regular file");
  EXPECT_ERROR(InputFile::OpenRegular(fifo), "open " + fifo + ": not a regular file");
  // Neither device would block: /dev/null would read as an empty file and /dev/zero would never
  // end, so the refusal has to come from the file type.
  EXPECT_ERROR(ReadRegularFile("/dev/null", 4096), "open /dev/null: not a regular file");
  EXPECT_ERROR(InputFile::OpenRegular("/dev/zero"), "open /dev/zero: not a regular file");

  // A directory and a missing file fail as with ReadFile and Open.
  EXPECT_ERROR(ReadRegularFile(dir.str(), 4096), "read " + dir.str() + ": is a directory");
  char buf[8];
  EXPECT_ERROR(InputFile::OpenRegular(dir.str())->Read(buf),
               "read " + dir.str() + ": is a directory");
  auto missing = ReadRegularFile(dir.str() + "/nope", 4096);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(kNotFound));
  EXPECT_ERROR(InputFile::OpenRegular(dir.str() + "/nope"),
               "open " + dir.str() + "/nope: no such file or directory");

  // A regular file reads as it is, in blocking mode again.
  std::string file = dir.str() + "/data.bin";
  ASSERT_TRUE(WriteFile(file, "abcdefg", 0644).ok());
  EXPECT_EQ(*ReadRegularFile(file, 4096), "abcdefg");
  auto in = InputFile::OpenRegular(file);
  ASSERT_TRUE(in.ok()) << in.error().message();
  // The buffer has room for eight bytes, so one read takes all seven and the next reports the end.
  EXPECT_EQ(*in->Read(buf), 7u);
  EXPECT_EQ(*in->Read(buf), 0u);
}

TEST(FileTest, RegularFileReadsStopAtTheBound) {
  testing::TempDir dir;
  std::string file = dir.str() + "/f";
  // Pairs of file size and bound. A file of exactly the bound is accepted, and so is an empty file
  // with a bound of 0.
  const std::pair<size_t, size_t> cases[] = {{0, 0}, {0, 5}, {5, 5}, {4096, 4096}, {4097, 5000}};
  for (const auto& [size, bound] : cases) {
    ASSERT_TRUE(WriteFile(file, std::string(size, 'x'), 0644).ok());
    auto got = ReadRegularFile(file, bound);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->size(), size) << bound;
  }
  // One byte past the bound is the smallest file that must be refused.
  ASSERT_TRUE(WriteFile(file, std::string(4097, 'x'), 0644).ok());
  EXPECT_ERROR(ReadRegularFile(file, 4096), "read " + file + ": file is larger than 4096 bytes");
  // A huge sparse file is refused from its size, before any read.
  ASSERT_EQ(truncate(file.c_str(), off_t{100} << 20), 0);
  EXPECT_ERROR(ReadRegularFile(file, 4096), "read " + file + ": file is larger than 4096 bytes");
  EXPECT_ERROR(ReadRegularFile(file, 0), "read " + file + ": file is larger than 0 bytes");
  // /proc files say they are empty: the read itself stops past the bound.
  EXPECT_ERROR(ReadRegularFile("/proc/self/maps", 16),
               "read /proc/self/maps: file is larger than 16 bytes");
}

TEST(FileTest, JoinPathDropsLeadingDotSlash) {
  EXPECT_EQ(JoinPath("./data", "miner.key"), "data/miner.key");
  // A slash already at the end of the first part is not doubled, and an absolute path keeps its
  // leading slash.
  EXPECT_EQ(JoinPath("/tmp/d/", "peers.json"), "/tmp/d/peers.json");
  EXPECT_EQ(JoinPath("data", "blocks"), "data/blocks");
}

TEST(ErrorTest, WrapKeepsKind) {
  // Errors refer to a kind by its address, so it is static and outlives the errors made from it.
  static constexpr ErrorKind kKind{"invalid tx"};
  Error base("invalid tx", &kKind);
  // Wrap puts the new text after the old and Annotate puts it in front; both keep the kind.
  Error wrapped = base.Wrap("bad nonce, got 8 want 9");
  EXPECT_EQ(wrapped.message(), "invalid tx: bad nonce, got 8 want 9");
  EXPECT_TRUE(wrapped.Is(base));
  Error annotated = base.Annotate("compute orphan hash");
  EXPECT_EQ(annotated.message(), "compute orphan hash: invalid tx");
  EXPECT_TRUE(annotated.Is(kKind));
  // The same text without a kind does not match, since Is goes by the kind and not by the message.
  EXPECT_FALSE(Error("invalid tx").Is(base));
}

}  // namespace
}  // namespace norv
