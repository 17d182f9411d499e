/*
 * Pins the exact results of the byte, hex, Base64 and duration helpers. Encoders are compared with
 * literal text, and decoders with the original bytes or the full error message, so rewording an
 * error also fails here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/duration.h"
#include "base/hex.h"
#include "testing/expect_error.h"

namespace norv {
namespace {

TEST(BytesTest, BigEndianAndLengthPrefix) {
  Bytes b;
  PutBE16(b, 0x0102);
  PutBE32(b, 0x03040506);
  PutBE64(b, 0x0708090a0b0c0d0e);
  writeLPString(b, "hi");
  EXPECT_EQ(HexEncode(b), "0102030405060708090a0b0c0d0e000000026869");
  // Offset 6 skips the two bytes of PutBE16 and the four of PutBE32.
  EXPECT_EQ(LoadBE64(b.data() + 6), 0x0708090a0b0c0d0eu);
}

TEST(HexTest, EncodeDecode) {
  EXPECT_EQ(HexEncode(Bytes{0x00, 0xAB, 0xff}), "00abff");
  EXPECT_EQ(*HexDecode("00ABff"), (Bytes{0x00, 0xAB, 0xff}));
  EXPECT_ERROR(HexDecode("abc"), "odd length hex string");
  EXPECT_ERROR(HexDecode("zz"), "invalid hex byte: U+007A");
  EXPECT_TRUE(IsHex(std::string(40, 'F'), 40));
  EXPECT_FALSE(IsHex(std::string(39, 'f'), 40));
}

TEST(Base64Test, PaddedStrictDecoding) {
  // One left-over byte needs "==", two need "=", and three need no padding. The bytes ff fe bring
  // in the "/" of the alphabet.
  const std::pair<std::string, std::string> round[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& [raw, text] : round) {
    EXPECT_EQ(Base64Encode(AsBytes(raw)), text);
    EXPECT_EQ(AsText(Base64Decode(text).value()), raw);
    std::string appended = "\"";
    AppendBase64(appended, AsBytes(raw));
    EXPECT_EQ(appended, "\"" + text);
  }
  // Padding followed by more text is an error even when the length is a multiple of four:
  // "Zg==Zg==" is reported at its first "=", byte 2.
  const std::pair<const char*, const char*> bad[] = {
      {"Zg", "illegal base64 data at input byte 0"},
      {"Zg=", "illegal base64 data at input byte 0"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zg==Zg==", "illegal base64 data at input byte 2"},
      {"Zm9v\n", "illegal base64 data at input byte 4"},
      {"Zm-v", "illegal base64 data at input byte 2"},
      {"Zg=a", "illegal base64 data at input byte 3"},
  };
  for (const auto& [text, error] : bad) {
    EXPECT_ERROR(Base64Decode(text), error) << text;
  }
}

TEST(DurationTest, Text) {
  using namespace std::chrono_literals;
  // Zero minutes and seconds stay once a larger unit is printed, while zeros at the end of a
  // fraction go.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0s, "0s"},
      {12ms, "12ms"},
      {1500ms, "1.5s"},
      {60s, "1m0s"},
      {3600s, "1h0m0s"},
      {90s, "1m30s"},
      {500us, "500\u00b5s"},
      {7ns, "7ns"},
      {1234567us, "1.234567s"},
      {30s, "30s"},
      {-2s, "-2s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(FormatDuration(d), text);
}

}  // namespace
}  // namespace norv
