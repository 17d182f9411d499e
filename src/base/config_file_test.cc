// Tests of configuration files of option values: the file's syntax, the command line winning, and
// the error texts that name the file and the line.
#include "base/config_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "testing/expect_error.h"
#include "testing/temp_dir.h"

namespace norv {
namespace {

// The option set the tests work on, with one pointer to each option's value. set must stay the
// first member: members are initialised in order of declaration, and the others call it. Each use
// builds a fresh one, so neither values nor command-line marks carry over.
struct Flags {
  FlagSet set{"norvd"};
  std::string* datadir = set.String("datadir", "./data", "data directory");
  std::string* rpc = set.String("rpc", "127.0.0.1:8080", "rpc listen addr");
  bool* mine = set.Bool("mine", false, "enable mining");
  uint64_t* amount = set.Uint("amount", 0, "amount in base units");
  std::string* conf = set.String("conf", "", "configuration file");
};

TEST(ConfigFileTest, LinesSetTheOptionsTheCommandLineLeftAlone) {
  Flags f;
  // Stands for the command line: it marks rpc as set, so the rpc line in the text below must
  // change nothing.
  ASSERT_TRUE(f.set.Parse({"-rpc", "127.0.0.1:9000"}).ok());
  const std::string text =
      "# a node\n"
      "\n"
      "  datadir = /srv/norv  \r\n"
      "mine=true\n"
      "--amount=0x10\n"
      "rpc=127.0.0.1:1\n"     // the command line wins
      "datadir=/srv/other\n"  // the last wins
      "   # indented comment";
  ASSERT_TRUE(ApplyConfigText(f.set, "n.conf", text).ok());
  EXPECT_EQ(*f.datadir, "/srv/other");
  EXPECT_TRUE(*f.mine);
  // The file's 0x10 is read as hexadecimal, as the command line would take it.
  EXPECT_EQ(*f.amount, 16u);
  EXPECT_EQ(*f.rpc, "127.0.0.1:9000");
  EXPECT_FALSE(f.set.IsSet("mine"));  // still not given on the command line
  // A value may hold "=" and "#".
  ASSERT_TRUE(ApplyConfigText(f.set, "n.conf", "datadir=a=b#c").ok());
  EXPECT_EQ(*f.datadir, "a=b#c");
  EXPECT_TRUE(ApplyConfigText(f.set, "n.conf", "").ok());
}

TEST(ConfigFileTest, ErrorsNameTheFileAndTheLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"mine\n", R"(n.conf:1: expected name=value, got "mine")"},
      {"# x\nminer=true\n", R"(n.conf:2: unknown option "miner")"},
      {"=1\n", R"(n.conf:1: unknown option "")"},
      {"\n\nmine=yes\n", R"(n.conf:3: invalid boolean value "yes" for -mine: parse error)"},
      {"amount=1.5", R"(n.conf:1: invalid value "1.5" for flag -amount: parse error)"},
      {"conf=other.conf", R"(n.conf:1: option "conf" cannot be set in a configuration file)"},
  };
  for (const auto& c : cases) {
    Flags f;
    EXPECT_ERROR(ApplyConfigText(f.set, "n.conf", c.text, "conf"), c.error) << c.text;
  }
}

TEST(ConfigFileTest, ReadsARegularFile) {
  testing::TempDir dir;
  const std::string path = dir.str() + "/norvd.conf";
  Flags f;
  // The file does not exist yet, so this call checks the open error. The same path is then written
  // and applied to the same flags.
  EXPECT_ERROR(ApplyConfigFile(f.set, path), "open " + path + ": no such file or directory");
  ASSERT_TRUE(WriteFile(path, "mine=1\n", 0644).ok());
  ASSERT_TRUE(ApplyConfigFile(f.set, path).ok());
  EXPECT_TRUE(*f.mine);
}

}  // namespace
}  // namespace norv
