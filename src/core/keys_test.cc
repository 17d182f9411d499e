#include "core/keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>

#include "base/file.h"
#include "base/hex.h"
#include "testing/expect_error.h"
#include "testing/temp_dir.h"

namespace norv::core {
namespace {

// RFC 8032, section 7.1, test 1: a seed and its public key. The address was computed apart from
// this code (SHA-256 of the public key, first 20 bytes).
constexpr char kRfcSeed[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr char kRfcPub[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr char kRfcAddress[] = "21fe31dfa154a261626bf854046fd2271b7bed4b";

TEST(AddressTest, KnownAnswerFromAKeyFile) {
  testing::TempDir dir;
  std::string path = dir.str() + "/rfc.key";
  ASSERT_TRUE(WriteFile(path, std::string(kRfcSeed) + kRfcPub, 0600).ok());
  KeyPair kp = LoadPrivateKey(path).value();
  EXPECT_EQ(HexEncode(kp.Pub), kRfcPub);
  EXPECT_EQ(AddressFromPub(kp.Pub), kRfcAddress);
  // Any input gives an address: SHA-256 of no bytes, cut to 20.
  EXPECT_EQ(AddressFromPub({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4");
}

TEST(KeyFileTest, SaveLoadAndStrictFormat) {
  testing::TempDir dir;
  KeyPair kp = Generate().value();
  std::string path = dir.str() + "/a.key";
  ASSERT_TRUE(SavePrivateKey(path, kp.Priv).ok());

  std::string text = ReadFile(path).value();
  EXPECT_EQ(text.size(), 128u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  KeyPair loaded = LoadPrivateKey(path).value();
  EXPECT_EQ(loaded.Priv, kp.Priv);
  EXPECT_EQ(loaded.Pub, kp.Pub);

  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // empty: loads
  };
  std::vector<Case> cases = {
      {"upper case", upper, ""},
      {"trailing newline", text + "\n", "invalid hex byte: U+000A"},
      {"leading space", " " + text, "invalid hex byte: U+0020"},
      {"odd length", text.substr(1), "odd length hex string"},
      {"short", text.substr(2), "invalid private key length"},
      {"empty", "", "invalid private key length"},
      {"another public key", text.substr(0, 64) + HexEncode(Generate().value().Pub),
       "invalid private key: public key does not match the seed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = dir.str() + "/case.key";
    ASSERT_TRUE(WriteFile(p, c.content, 0600).ok());
    auto r = LoadPrivateKey(p);
    if (c.error.empty()) {
      EXPECT_EQ(r->Priv, kp.Priv);
    } else {
      EXPECT_ERROR(r, c.error);
    }
  }
}

TEST(KeyFileTest, NeverOverwritesAndReportsFileSystemErrors) {
  testing::TempDir dir;
  std::string path = dir.str() + "/a.key";
  KeyPair first = Generate().value();
  ASSERT_TRUE(SavePrivateKey(path, first.Priv).ok());
  Status again = SavePrivateKey(path, Generate()->Priv);
  EXPECT_ERROR(again, "open " + path + ": file exists");
  EXPECT_EQ(LoadPrivateKey(path)->Priv, first.Priv);

  EXPECT_ERROR(SavePrivateKey(dir.str() + "/missing/a.key", first.Priv),
               "open " + dir.str() + "/missing/a.key: no such file or directory");
  auto missing = LoadPrivateKey(dir.str() + "/nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(kNotFound));
}

// A key file that is a FIFO would hold the wallet and the node for good; a huge one would be read
// whole before it failed.
TEST(KeyFileTest, OnlySmallRegularFilesAreRead) {
  testing::TempDir dir;
  std::string fifo = dir.str() + "/fifo.key";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_ERROR(LoadPrivateKey(fifo), "open " + fifo + ": not a regular file");
  EXPECT_ERROR(LoadPrivateKey(dir.str()), "read " + dir.str() + ": is a directory");

  std::string path = dir.str() + "/big.key";
  ASSERT_TRUE(WriteFile(path, std::string(kMaxKeyFileBytes, 'a'), 0600).ok());
  EXPECT_ERROR(LoadPrivateKey(path), "invalid private key length");  // at the bound: decoded
  ASSERT_TRUE(WriteFile(path, std::string(kMaxKeyFileBytes + 1, 'a'), 0600).ok());
  EXPECT_ERROR(LoadPrivateKey(path), "read " + path + ": file is larger than 4096 bytes");
}

TEST(SealedKeyFileTest, RoundTripAndRefusals) {
  auto kp = ParsePrivateKey(std::string(kRfcSeed) + kRfcPub);
  ASSERT_TRUE(kp.ok());
  auto text = SealPrivateKey(kp->Priv, "pass phrase");
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(IsSealedKeyText(*text));
  EXPECT_FALSE(IsSealedKeyText(std::string(kRfcSeed) + kRfcPub));
  // Nothing of the secret shows in the file; the public key is kept in the clear, so the address
  // is read without the passphrase.
  EXPECT_EQ(text->find(kRfcSeed), std::string::npos);
  auto kept = SealedPublicKey(*text);
  ASSERT_TRUE(kept.ok());
  ASSERT_TRUE(kept->has_value());
  EXPECT_EQ(AddressFromPub(**kept), kRfcAddress);
  auto opened = OpenSealedKey(*text, "pass phrase");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->Priv, kp->Priv);
  EXPECT_EQ(AddressFromPub(opened->Pub), kRfcAddress);
  EXPECT_ERROR(OpenSealedKey(*text, "pass phrasE"),
               "wrong passphrase, or the sealed data was altered");

  auto edited = [&](std::string_view from, std::string_view to) {
    std::string t = *text;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  const std::pair<std::string, std::string> refusals[] = {
      {edited("\"norv_sealed_key\":1", "\"norv_sealed_key\":2"),
       "sealed key file: unknown version 2"},
      {edited("argon2id", "scrypt"), "sealed key file: unknown kdf or cipher"},
      {edited("xchacha20poly1305", "aes"), "sealed key file: unknown kdf or cipher"},
      {edited("\"ops\":2", "\"ops\":0"), "sealed key file: passphrase cost out of bounds"},
      {edited("\"mem\":67108864", "\"mem\":68719476736"),
       "sealed key file: passphrase cost out of bounds"},
      {edited("\"salt\":\"", "\"salt\":\"zz"), "sealed key file: invalid hex"},
      // A cost no key file this wallet writes carries: a handed-over file must not hold it for
      // hours.
      {edited("\"ops\":2", "\"ops\":3"),
       "sealed key file: passphrase cost above what keygen -encrypt writes (2 passes over 64 MiB)"},
      {edited("\"mem\":67108864", "\"mem\":67109888"),
       "sealed key file: passphrase cost above what keygen -encrypt writes (2 passes over 64 MiB)"},
      {*text + "{}", "sealed key file: text after its JSON object"},
      {*text + "x", "sealed key file: text after its JSON object"},
      {"{\"norv_sealed_key\":\"1\"}",
       "sealed key file: json: cannot unmarshal string into field sealedKey.norv_sealed_key of "
       "type uint"},
  };
  for (const auto& [file, error] : refusals)
    EXPECT_ERROR(OpenSealedKey(file, "pass phrase"), error);

  // A file written before the public key was kept has none, and still opens.
  const std::string pub_member = std::string(",\"pub\":\"") + kRfcPub + "\"";
  const std::string old = edited(pub_member, "");
  EXPECT_FALSE(SealedPublicKey(old).value().has_value());
  EXPECT_EQ(AddressFromPub(OpenSealedKey(old, "pass phrase").value().Pub), kRfcAddress);
  // A public key that is not the sealed key's would show one account and sign for another.
  const std::string other_pub(64, 'a');
  EXPECT_ERROR(OpenSealedKey(edited(kRfcPub, other_pub), "pass phrase"),
               "sealed key file: pub is not the sealed key's public key");
  EXPECT_ERROR(SealedPublicKey(edited(kRfcPub, "abcd")),
               "sealed key file: pub must be 64 hex characters");
}

}  // namespace
}  // namespace norv::core
