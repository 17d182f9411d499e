/*
 * Pins the results of the command helpers: amounts, latency and sync texts, record decoding,
 * option listings, the -json switch, wait time-outs and confirmation counts. Where a function has
 * many cases, a table of inputs and expected results runs through one loop, and the failing input
 * is streamed into the message so the row can be found. Option listings are compared as whole
 * strings, so changing an option's name, default or description means changing the text here as
 * well. The tests share no variables and need no order among themselves.
 */
#include "norvctl/util.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "norvctl/commands.h"
#include "testing/expect_error.h"

namespace norv::norvctl {
namespace {

using namespace std::chrono_literals;

TEST(AmountTest, ParseNORVAccepts) {
  // Amounts are counted in base units, 100000000 to one NORV, so "1.5" gives 150000000. Either
  // side of the point may be left out, and leading zeros do not matter. The last two rows mark the
  // top of the range: the largest whole amount that fits in 64 bits, then UINT64_MAX itself.
  const std::pair<std::string_view, uint64_t> cases[] = {
      {"25", 2500000000},
      {"1.5", 150000000},
      {" \t1.25\n ", 125000000},
      {".5", 50000000},
      {"5.", 500000000},
      {"0.00000001", 1},
      {"007.10", 710000000},
      {"\u00a01\u3000", 100000000},  // Unicode white space is trimmed too
      {"184467440737", 18446744073700000000u},
      {"184467440737.09551615", UINT64_MAX},
  };
  for (const auto& [text, want] : cases) {
    auto got = parseNORV(text);
    // ASSERT, not EXPECT: the next line dereferences got, which holds no value after a refusal, so
    // the test has to stop here.
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().message();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(AmountTest, ParseNORVRefuses) {
  // The rows also fix which refusal wins. "0.000000001" is reported for its nine decimals, not as
  // zero, and "1.-5" as a bad decimal part, not as negative. "1 .5" shows that only outer blanks
  // are trimmed: the part before the point is quoted as "1 ". At the top, 184467440738 would need
  // 18446744073800000000 base units, above UINT64_MAX, and 184467440737.09551616 is too large by a
  // single unit.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "amount cannot be empty"},
      {" \t ", "amount cannot be empty"},
      {"-1", "amount cannot be negative"},
      {" -0.5", "amount cannot be negative"},
      {"1.2.3", R"(invalid amount "1.2.3")"},
      {" 1..2 ", R"(invalid amount " 1..2 ")"},  // the text as given, blanks included
      {"99999999999999999999", R"(invalid whole amount "99999999999999999999")"},
      {"+1", R"(invalid whole amount "+1")"},
      {"1,5", R"(invalid whole amount "1,5")"},
      {"1e3", R"(invalid whole amount "1e3")"},
      {"0x10", R"(invalid whole amount "0x10")"},
      {"1 .5", R"(invalid whole amount "1 ")"},
      {"184467440738", "amount is too large"},
      {"184467440737.09551616", "amount is too large"},
      {"0.000000001", "NORV supports at most 8 decimal places"},
      {"1.-5", "invalid decimal amount"},
      {"1.x", "invalid decimal amount"},
      {"1.+5", "invalid decimal amount"},
      {"0", "amount must be greater than zero"},
      {"0.0", "amount must be greater than zero"},
      {".", "amount must be greater than zero"},
      {"0.00000000", "amount must be greater than zero"},
  };
  for (const auto& [text, want] : cases) {
    auto got = parseNORV(text);
    EXPECT_ERROR(got, want) << text;
  }
}

TEST(AmountTest, FormatNORV) {
  // Eight decimals are printed even when they are zeros, so 1000 units become 0 whole and a
  // remainder padded to 00001000.
  const std::pair<uint64_t, std::string_view> cases[] = {
      {0, "0.00000000"},         {1, "0.00000001"},           {1000, "0.00001000"},
      {150000000, "1.50000000"}, {2500000000, "25.00000000"}, {UINT64_MAX, "184467440737.09551615"},
  };
  for (const auto& [amount, want] : cases) EXPECT_EQ(formatNORV(amount), want) << amount;
  // Zero cannot join this round trip: it formats as "0.00000000", which parseNORV refuses, and the
  // dereference below needs a value.
  for (uint64_t amount : {uint64_t{1}, uint64_t{123456789}, UINT64_MAX}) {
    EXPECT_EQ(*parseNORV(formatNORV(amount)), amount);  // the two are inverse
  }
}

TEST(ViewTextTest, LatencyRoundsHalvesAwayFromZero) {
  // LatencyText adds half a millisecond and divides, dropping the rest: 499'999 + 500'000 =
  // 999'999 ns gives 0 ms, while 500'000 + 500'000 gives 1 ms. Rounding comes before the unit is
  // chosen, so 999'500'000 ns turns into 1000 ms and prints as "1s", not "1000ms".
  const std::pair<std::chrono::nanoseconds, std::string_view> cases[] = {
      {0ns, "0s"},
      {499'999ns, "0s"},
      {500'000ns, "1ms"},
      {12'499'999ns, "12ms"},
      {2'500'000ns, "3ms"},  // to even would give 2ms
      {999'499'999ns, "999ms"},
      {999'500'000ns, "1s"},
      {1'500'000'000ns, "1.5s"},
      {1'234'400'000ns, "1.234s"},
      {2s, "2s"},
      {62'500ms, "1m2.5s"},
      {1h, "1h0m0s"},
  };
  for (const auto& [elapsed, want] : cases) {
    EXPECT_EQ(LatencyText(elapsed), want) << elapsed.count();
  }
}

TEST(ViewTextTest, SyncText) {
  // The first argument is the local height, the second the peer's; swapping them would blame the
  // wrong side.
  EXPECT_EQ(SyncText(12, 12), "in sync");
  EXPECT_EQ(SyncText(12, 10), "peer behind by 2");
  EXPECT_EQ(SyncText(12, 15), "local behind by 3");
  // The smaller height is subtracted from the larger, so even the widest gap does not wrap.
  EXPECT_EQ(SyncText(0, UINT64_MAX), "local behind by 18446744073709551615");
}

// A minimal record of the shape DecodeRecord takes: a kName for errors about the value as a whole,
// and a ReadField that stores one key's value.
struct Rec {
  static constexpr char kName[] = "rec";
  uint64_t height = 0;
  std::string base;
  Status ReadField(std::string_view key, json::Element v) {
    if (json::KeyEquals(key, "height")) return json::ReadUint(v, "rec.height", UINT64_MAX, &height);
    if (json::KeyEquals(key, "base")) return json::ReadString(v, "rec.base", &base);
    // A key the record does not know is accepted and skipped, so a reply may carry extra fields;
    // "other" in the test below relies on it.
    return Ok();
  }
};

TEST(DecodeTest, RecordsReadKeysWithoutRegardToCase) {
  Rec r;
  // Covers three allowances at once: keys in another case, an unknown key holding an array, and
  // text after the closing brace.
  ASSERT_TRUE(DecodeRecord(R"({"HEIGHT":7,"Base":"b","other":[1]} trailing)", &r).ok());
  EXPECT_EQ(r.height, 7u);
  EXPECT_EQ(r.base, "b");

  Rec untouched;
  // A bare null counts as success, whereas another non-object value, such as the array below, is
  // an error naming the record.
  EXPECT_TRUE(DecodeRecord("null", &untouched).ok());
  EXPECT_ERROR(DecodeRecord("[1]", &untouched),
               "json: cannot unmarshal array into field rec of type object");
  // A quoted number is not converted: the string "7" is refused for a numeric field, and the error
  // names that field, not the record.
  EXPECT_ERROR(DecodeRecord(R"({"height":"7"})", &untouched),
               "json: cannot unmarshal string into field rec.height of type uint64");
  EXPECT_ERROR(DecodeRecord("", &untouched), "unexpected end of JSON input");
  // Input cut off after a key must fail too; the wording is left open here.
  EXPECT_FALSE(DecodeRecord("{\"height\":", &untouched).ok());
}

// Each command's option listing, as -h shows it and as a parse error follows its line with it.
TEST(OptionsTest, ListingOfEveryCommand) {
  // Options are listed by name in alphabetical order. A switch shows no type, a string default is
  // quoted, a number default is bare, and an empty or zero default is not mentioned.
  EXPECT_EQ(KeygenFlags().set.Usage(),
            "Usage of keygen:\n"
            "  -encrypt\n"
            "    \tseal the key under a passphrase (NORV_PASSPHRASE, or asked)\n"
            "  -json\n"
            "    \tprint one JSON object (errors too)\n"
            "  -out string\n"
            "    \toutput key path (default \"./wallets/default.key\")\n");
  EXPECT_EQ(AddrFlags().set.Usage(),
            "Usage of addr:\n"
            "  -json\n"
            "    \tprint one JSON object (errors too)\n"
            "  -key string\n"
            "    \tprivate key path (default \"./wallets/default.key\")\n");
  EXPECT_EQ(BalanceFlags().set.Usage(),
            "Usage of balance:\n"
            "  -addr string\n"
            "    \taddress\n"
            "  -json\n"
            "    \tprint one JSON object (errors too)\n"
            "  -key string\n"
            "    \tprivate key path (default \"./wallets/default.key\")\n"
            "  -rpc string\n"
            "    \trpc url (default \"http://127.0.0.1:8080\")\n");
  // Here -fee is text in NORV, while proof below takes it as a number of base units. Both defaults
  // are the same amount: 1000 units format as 0.00001000.
  EXPECT_EQ(SendFlags().set.Usage(),
            "Usage of send:\n"
            "  -amt string\n"
            "    \tamount in NORV, for example 25 or 1.5\n"
            "  -confirmations uint\n"
            "    \twith -wait: blocks deep enough (default 1)\n"
            "  -fee string\n"
            "    \tfee in NORV (default \"0.00001000\")\n"
            "  -json\n"
            "    \tprint one JSON object (errors too)\n"
            "  -key string\n"
            "    \tprivate key path (default \"./wallets/default.key\")\n"
            "  -maxfee string\n"
            "    \thighest fee to pay, in NORV (default \"0.01\")\n"
            "  -nonce uint\n"
            "    \tnonce; 0 means automatic\n"
            "  -offline\n"
            "    \tprint the signed transaction (JSON) instead of sending it; "
            "contacts no node (needs -nonce)\n"
            "  -raw uint\n"
            "    \tamount in raw base units\n"
            "  -rpc string\n"
            "    \trpc url (default \"http://127.0.0.1:8080\")\n"
            "  -timeout string\n"
            "    \twith -wait: give up after this long (90s, 10m, 1h) (default \"30m\")\n"
            "  -to string\n"
            "    \trecipient address\n"
            "  -wait\n"
            "    \twait until the transaction is confirmed\n");
  // Unlike send, where 0 means automatic, -nonce starts at 1 here, so the listing shows a default
  // for it.
  EXPECT_EQ(ProofFlags().set.Usage(),
            "Usage of proof:\n"
            "  -confirmations uint\n"
            "    \twith -wait: blocks deep enough (default 1)\n"
            "  -fee uint\n"
            "    \tfee (default 1000)\n"
            "  -file string\n"
            "    \tproof file\n"
            "  -json\n"
            "    \tprint one JSON object (errors too)\n"
            "  -key string\n"
            "    \tprivate key path (default \"./wallets/default.key\")\n"
            "  -maxfee string\n"
            "    \thighest fee to pay, in NORV (default \"0.01\")\n"
            "  -nonce uint\n"
            "    \tnonce (default 1)\n"
            "  -offline\n"
            "    \tprint the signed transaction (JSON) instead of sending it; "
            "contacts no node (needs -nonce)\n"
            "  -ptr string\n"
            "    \tpointer\n"
            "  -ptype uint\n"
            "    \tproof type (default 1)\n"
            "  -rpc string\n"
            "    \trpc url (default \"http://127.0.0.1:8080\")\n"
            "  -timeout string\n"
            "    \twith -wait: give up after this long (90s, 10m, 1h) (default \"30m\")\n"
            "  -wait\n"
            "    \twait until the transaction is confirmed\n");
  EXPECT_EQ(VerifyFlags().set.Usage(),
            "Usage of verify:\n"
            "  -file string\n"
            "    \tfile to verify\n"
            "  -json\n"
            "    \tprint one JSON object (errors too)\n"
            "  -rpc string\n"
            "    \trpc url (default \"http://127.0.0.1:8080\")\n"
            "  -tx string\n"
            "    \tproof transaction hash\n");
  // These three commands share one option set and differ only in the name given to the
  // constructor, which the heading repeats.
  for (const char* view : {"status", "peers", "network"}) {
    EXPECT_EQ(ViewFlags(view).set.Usage(),
              fmt::format("Usage of {}:\n"
                          "  -json\n"
                          "    \tprint one JSON object (errors too)\n"
                          "  -rpc string\n"
                          "    \trpc url (default \"http://127.0.0.1:8080\")\n",
                          view));
  }
}

TEST(JsonOutputTest, SwitchAsTheParserReadsIt) {
  // The last setting wins, so "-json" followed by "-json=0" is false. The name must match whole, a
  // word without a dash is no option, and nothing after "--" is read as one.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"-json"}, true},   {{"--json"}, true},       {{"-rpc", "x", "-json=true"}, true},
      {{"-json=1"}, true}, {{"-json=false"}, false}, {{"-json", "-json=0"}, false},
      {{"-jsonx"}, false}, {{"json"}, false},        {{"--", "-json"}, false},
      {{}, false},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(WantsJson(args), want) << args.size();
}

TEST(WaitTest, TimeoutTextAndStateText) {
  // Expected values are in seconds, and a number without a unit means seconds. -1 marks a refusal;
  // it cannot be mistaken for a result, since zero and negative times are themselves refused.
  const std::pair<const char*, int64_t> timeouts[] = {
      {"90", 90}, {"90s", 90}, {"10m", 600}, {"1h", 3600}, {" 2m ", 120},      {"0", -1},
      {"", -1},   {"m", -1},   {"1d", -1},   {"-5s", -1},  {"1234567890", -1},
  };
  for (const auto& [text, want] : timeouts) {
    auto got = ParseWaitTimeout(text);
    EXPECT_EQ(got.ok() ? got->count() : -1, want) << text;
  }
  EXPECT_EQ(ParseWaitTimeout("1d").error().message(),
            "invalid -timeout \"1d\": use seconds, or 90s, 10m, 1h");

  // After the kind come the pool position and pool size, used while pending, then the block height
  // and the confirmations so far, used once confirmed.
  TxState pending{TxState::Kind::kPending, 2, 5, 0, 0};
  TxState confirmed{TxState::Kind::kConfirmed, 0, 0, 12, 1};
  EXPECT_EQ(TxStateText(pending, 3), "pending, position 2 of 5 in the node's pool");
  EXPECT_EQ(TxStateText(confirmed, 3), "in block 12, 1 of 3 confirmations");
  // A default-constructed state reads as unknown.
  EXPECT_EQ(TxStateText(TxState{}, 1), "unknown to the node");

  // The block itself counts as the first confirmation, so the result is head - height + 1: 9 and 7
  // give 3.
  EXPECT_EQ(Confirmations(7, 7), 1u);
  EXPECT_EQ(Confirmations(9, 7), 3u);
  // A head below the block gives 0 instead of wrapping around.
  EXPECT_EQ(Confirmations(6, 7), 0u);
  // Here head - height + 1 would overflow to 0, making the deepest block look unconfirmed, so the
  // count stays at UINT64_MAX. With height 1, below, the sum reaches that value exactly.
  EXPECT_EQ(Confirmations(UINT64_MAX, 0), UINT64_MAX);  // a node claiming the largest height
  EXPECT_EQ(Confirmations(UINT64_MAX, 1), UINT64_MAX);
}

}  // namespace
}  // namespace norv::norvctl
