#include "base/strings.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(StringsTest, TrimSplitAndParse) {
  EXPECT_EQ(TrimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(TrimSpace("\u00a0\u2003x\u3000\u0085"), "x");
  EXPECT_EQ(TrimSpace("\u00e9"), "\u00e9");  // not white space, though it shares a lead byte
  EXPECT_EQ(TrimSpace("  "), "");
  EXPECT_EQ(Split(" a,,b ", ','), (std::vector<std::string>{" a", "", "b "}));
  EXPECT_EQ(Split("", ','), (std::vector<std::string>{""}));

  const std::pair<const char*, int64_t> good[] = {{"0", 0},
                                                  {"+7", 7},
                                                  {"-7", -7},
                                                  {"9223372036854775807", INT64_MAX},
                                                  {"-9223372036854775808", INT64_MIN},
                                                  {"007", 7}};
  for (const auto& [text, want] : good) {
    int64_t v = 0;
    EXPECT_TRUE(ParseInt64(text, &v)) << text;
    EXPECT_EQ(v, want) << text;
  }
  for (const char* bad :
       {"", "+", "-", " 1", "1 ", "1.5", "+-1", "--1", "9223372036854775808", "0x10", "1e3"}) {
    int64_t v;
    EXPECT_FALSE(ParseInt64(bad, &v)) << bad;
  }
}

// Every white-space character is trimmed from either end, whole; characters that share its first
// bytes, and broken sequences, are not.
TEST(StringsTest, TrimSpaceByCodePoint) {
  const std::string_view spaces[] = {
      " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00a0", "\u1680",
      "\u2000", "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
  };
  for (std::string_view space : spaces) {
    std::string padded = std::string(space) + "x" + std::string(space) + std::string(space);
    EXPECT_EQ(TrimSpace(padded), "x") << Quote(space);
  }
  const std::string_view kept[] = {
      "\u200b",        // zero width space: not white space
      "\u180e",        // no longer white space
      "\u2027",        // beside U+2028
      "\u205e",        // beside U+205F
      "\u3001",        // beside U+3000
      "\u1681",        // beside U+1680
      "\u00a1",        // beside U+00A0
      "\x1f",          // below tab
      "\xc2",          // lead byte alone
      "\xe2\x80",      // cut short
      "\xa0",          // continuation byte alone
      "\xc0\xa0",      // overlong space
      "\xe0\x80\xa0",  // overlong space
  };
  for (std::string_view text : kept) {
    EXPECT_EQ(TrimSpace(text), text) << Quote(text);
    std::string padded = " " + std::string(text) + " ";
    EXPECT_EQ(TrimSpace(padded), text) << Quote(text);
  }
}

TEST(StringsTest, AsciiCaseAndRunes) {
  EXPECT_TRUE(AsciiEqualFold("Content-TYPE", "content-type"));
  EXPECT_FALSE(AsciiEqualFold("a", "ab"));
  EXPECT_FALSE(AsciiEqualFold("\u00c9", "\u00e9"));  // only ASCII letters fold
  EXPECT_EQ(AsciiLower("AbC-\u00c9"), "abc-\u00c9");

  const std::pair<std::string_view, std::pair<char32_t, size_t>> cases[] = {
      {"a", {U'a', 1}},
      {"\u00e9x", {0xE9, 2}},
      {"\u2028", {0x2028, 3}},
      {"\U0010FFFF", {0x10FFFF, 4}},
      {"\xC0\x80", {0, 0}},          // overlong
      {"\xE0\x80\x80", {0, 0}},      // overlong
      {"\xED\xA0\x80", {0, 0}},      // surrogate
      {"\xF4\x90\x80\x80", {0, 0}},  // above U+10FFFF
      {"\xE2\x80", {0, 0}},          // cut short
      {"\x80", {0, 0}},              // continuation byte first
  };
  for (const auto& [text, want] : cases) {
    auto got = DecodeRune(text);
    EXPECT_EQ(got.first, want.first) << testing::PrintToString(text);
    EXPECT_EQ(got.second, want.second) << testing::PrintToString(text);
  }
}

TEST(StringsTest, QuoteEscapesLikePercentQ) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"1.2.3", R"("1.2.3")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\n\x01\x7f", R"("\t\n\x01\x7f")"},
      {"\a\b\f\r\v", R"("\a\b\f\r\v")"},
      {"\xff", R"("\xff")"},                               // invalid UTF-8, byte by byte
      {"\u00e9\u00a0\u2028", "\"\u00e9\\u00a0\\u2028\""},  // printable kept, spaces escaped
      {"\U0001F600", "\"\U0001F600\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Quote(text), want) << text;
}

TEST(StringsTest, InertTextLeavesNoControlCharacter) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain text, 1.5 NORV", "plain text, 1.5 NORV"},
      {"a\nVERIFIED: forged", R"(a\nVERIFIED: forged)"},
      {"\r\t\x1b[8m\x7f\x01", R"(\r\t\x1b[8m\x7f\x01)"},
      {"\xc2\x9b"
       "31m",
       R"(\u009b31m)"},             // C1 CSI in UTF-8
      {"\xff\x9b", R"(\xff\x9b)"},  // invalid UTF-8, byte by byte
      {"\u00e9 \u00a0 \U0001F600 \\x41", "\u00e9 \u00a0 \U0001F600 \\x41"},  // printable kept
      // The line and paragraph separators end a line in some viewers, as a line feed does.
      {"a\u2028VERIFIED\u2029", R"(a\u2028VERIFIED\u2029)"},
      // Invisible reordering: "VERIFIED \u202e...\u202c" would show its text backwards.
      {"a\u202eDEIFIREV\u202c b\u200e\u200f\u061c\u2066\u2069\u202a",
       R"(a\u202eDEIFIREV\u202c b\u200e\u200f\u061c\u2066\u2069\u202a)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(InertText(text), want) << Quote(text);
  EXPECT_EQ(InertText("one\ntwo\x1b", true), "one\ntwo\\x1b");
}

TEST(StringsTest, InertExcerptCutsBetweenEscapesAndSaysHowMuch) {
  EXPECT_EQ(InertExcerpt("short", 10), "short");
  EXPECT_EQ(InertExcerpt("0123456789abc", 10), "0123456789 ... (3 bytes cut)");
  // Each control byte is four bytes escaped: two fit in 8, the third starts past the limit.
  EXPECT_EQ(InertExcerpt(std::string(65536, '\x01'), 8), "\\x01\\x01 ... (65534 bytes cut)");
  EXPECT_EQ(InertExcerpt(std::string(3, '\x01'), 12), "\\x01\\x01\\x01");
}

}  // namespace
}  // namespace norv
