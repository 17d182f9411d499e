// Tests of the single-dash option parser: parse cases, error texts and the exact option listing.
#include "base/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/expect_error.h"

namespace norv {
namespace {

using Values = std::map<std::string, std::string>;

// norvd's options used in the parse table, plus a single-letter switch and a second number.
struct TestFlags {
  // The set must stay the first member: members are initialized in declaration order, and the
  // initializers below register their options in it.
  FlagSet set{"norvd"};
  // Each pointer refers to a value that the set holds, so it shows the default until Parse changes
  // it and must not be used after the set is gone.
  std::string* datadir = set.String("datadir", "./data", "data directory");
  std::string* rpc = set.String("rpc", "127.0.0.1:8080", "rpc listen addr");
  bool* mine = set.Bool("mine", false, "enable mining");
  uint64_t* amount = set.Uint("amount", 0, "amount in base units (1 NORV = 100000000)");
  uint64_t* fee = set.Uint("fee", 7, "fee in base units");
  bool* v = set.Bool("v", false, "verbose output");

  // Every value and the leftover arguments, as text.
  Values Current() const {
    // The brackets keep argument boundaries visible: one empty argument gives "[]", while no
    // leftovers give an empty text.
    std::string rest;
    for (const std::string& a : set.Args()) rest += "[" + a + "]";
    return {{"datadir", *datadir},
            {"rpc", *rpc},
            {"mine", *mine ? "true" : "false"},
            {"amount", std::to_string(*amount)},
            {"fee", std::to_string(*fee)},
            {"v", *v ? "true" : "false"},
            {"args", rest}};
  }
};

struct ParseCase {
  // The arguments start with the first option; no program name comes before them.
  std::vector<std::string> args;
  // Values expected after a successful Parse, beside the defaults; "args" lists the leftovers
  // as "[a][b]".
  Values changed;
  // Exact message of a kBadOption error; empty for success.
  std::string error;
};

// The three outcomes, checked exactly through one helper.
void ExpectOutcome(const ParseCase& c) {
  // Adds the arguments of the case to any failure below, since all cases of a table fail at the
  // same source lines.
  SCOPED_TRACE(::testing::PrintToString(c.args));
  TestFlags f;
  // The defaults are taken before Parse, so a case lists only what it changes and an option
  // altered by mistake still shows up as a difference.
  Values want = f.Current();
  Status status = f.set.Parse(c.args);
  if (!c.error.empty()) {
    // A failed ASSERT leaves only this helper, so the caller's loop goes on to the next case.
    ASSERT_FALSE(status.ok());
    EXPECT_ERROR(status, c.error);
    EXPECT_TRUE(status.error().Is(kBadOption));
    return;
  }
  // The message is streamed only when the assertion fails, which matters because error() asserts
  // that there is an error.
  ASSERT_TRUE(status.ok()) << status.error().message();
  // A misspelled key in a case is added to the map instead of replacing an entry, so the
  // comparison below fails rather than passing unnoticed.
  for (const auto& [key, value] : c.changed) want[key] = value;
  EXPECT_EQ(f.Current(), want);
}

// One or two dashes mean the same, and a value follows either as the next argument or after the
// first "=". Thus "-datadir=a=b" splits into the name datadir and the value "a=b", and "-datadir="
// gives an empty value instead of taking the next argument.
const ParseCase kForms[] = {
    {{}, {}, ""},
    {{"-datadir", "/tmp/x"}, {{"datadir", "/tmp/x"}}, ""},
    {{"-datadir=/tmp/x"}, {{"datadir", "/tmp/x"}}, ""},
    {{"--datadir", "/tmp/x"}, {{"datadir", "/tmp/x"}}, ""},
    {{"--datadir=/tmp/x"}, {{"datadir", "/tmp/x"}}, ""},
    {{"-datadir="}, {{"datadir", ""}}, ""},
    {{"-datadir", ""}, {{"datadir", ""}}, ""},
    {{"-datadir=a=b"}, {{"datadir", "a=b"}}, ""},
    // The next argument is the value whatever it looks like.
    {{"-datadir", "-mine"}, {{"datadir", "-mine"}}, ""},
    {{"-datadir", "--"}, {{"datadir", "--"}}, ""},
    {{"-amount", "5", "-fee=6", "-rpc", ":9000", "-datadir", "d"},
     {{"amount", "5"}, {"fee", "6"}, {"rpc", ":9000"}, {"datadir", "d"}},
     ""},
};

// The default of mine is already false, so the cases for a false value first turn it on with
// "-mine"; otherwise they would pass even if the second argument were ignored.
const ParseCase kSwitches[] = {
    {{"-mine"}, {{"mine", "true"}}, ""},
    {{"--mine"}, {{"mine", "true"}}, ""},
    {{"-v"}, {{"v", "true"}}, ""},
    {{"-mine", "-v"}, {{"mine", "true"}, {"v", "true"}}, ""},
    {{"-mine=true"}, {{"mine", "true"}}, ""},
    {{"-mine=1"}, {{"mine", "true"}}, ""},
    {{"-mine=t"}, {{"mine", "true"}}, ""},
    {{"-mine=T"}, {{"mine", "true"}}, ""},
    {{"-mine=TRUE"}, {{"mine", "true"}}, ""},
    {{"-mine=True"}, {{"mine", "true"}}, ""},
    {{"-mine", "-mine=false"}, {{"mine", "false"}}, ""},
    {{"-mine", "-mine=0"}, {{"mine", "false"}}, ""},
    {{"-mine", "-mine=f"}, {{"mine", "false"}}, ""},
    {{"-mine", "-mine=F"}, {{"mine", "false"}}, ""},
    {{"-mine", "-mine=FALSE"}, {{"mine", "false"}}, ""},
    {{"-mine", "--mine=False"}, {{"mine", "false"}}, ""},
    // A switch never takes the next argument: "false" stops the parse.
    {{"-mine", "false"}, {{"mine", "true"}, {"args", "[false]"}}, ""},
    {{"-mine", "0", "-v"}, {{"mine", "true"}, {"args", "[0][-v]"}}, ""},
};

// A lone "-" and an empty argument count as non-options: they end the parse and stay in the
// leftovers. A "--" ends it too but is dropped, and only the first one is, so {"--", "--"} leaves
// "[--]".
const ParseCase kStops[] = {
    {{"send", "-amount", "5"}, {{"args", "[send][-amount][5]"}}, ""},
    {{"-mine", "send", "-v"}, {{"mine", "true"}, {"args", "[send][-v]"}}, ""},
    {{"-", "-mine"}, {{"args", "[-][-mine]"}}, ""},
    {{"", "-mine"}, {{"args", "[][-mine]"}}, ""},
    {{"-amount", "3", "x"}, {{"amount", "3"}, {"args", "[x]"}}, ""},
    // "--" is consumed; what follows is left over even if it looks like an option.
    {{"--"}, {}, ""},
    {{"-mine", "--", "-amount", "5"}, {{"mine", "true"}, {"args", "[-amount][5]"}}, ""},
    {{"--", "--"}, {{"args", "[--]"}}, ""},
};

// An empty value counts as a value too: "-rpc=x" followed by "-rpc=" ends with an empty text, not
// with x or the default.
const ParseCase kLastWins[] = {
    {{"-amount", "1", "-amount=2"}, {{"amount", "2"}}, ""},
    {{"-datadir", "a", "--datadir", "b"}, {{"datadir", "b"}}, ""},
    {{"-rpc=x", "-rpc="}, {{"rpc", ""}}, ""},
    {{"-mine=false", "-mine"}, {{"mine", "true"}}, ""},
};

// The second field stays empty here because ExpectOutcome returns before comparing values. An
// unknown option is reported with one dash and without its value, so "--nope=1" yields "-nope",
// whereas a syntax error repeats the argument as given. The number 18446744073709551616 is 2^64,
// one more than a uint64_t can hold, and so gets the range message instead of "parse error".
const ParseCase kErrors[] = {
    {{"-nope"}, {}, "flag provided but not defined: -nope"},
    {{"--nope=1"}, {}, "flag provided but not defined: -nope"},
    {{"-Mine"}, {}, "flag provided but not defined: -Mine"},
    {{"-mine", "-nope", "-v"}, {}, "flag provided but not defined: -nope"},
    {{"-amount"}, {}, "flag needs an argument: -amount"},
    {{"-datadir"}, {}, "flag needs an argument: -datadir"},
    {{"---x"}, {}, "bad flag syntax: ---x"},
    {{"-=x"}, {}, "bad flag syntax: -=x"},
    {{"--=x"}, {}, "bad flag syntax: --=x"},
    {{"-mine=yes"}, {}, "invalid boolean value \"yes\" for -mine: parse error"},
    {{"-mine="}, {}, "invalid boolean value \"\" for -mine: parse error"},
    {{"-v=tRUE"}, {}, "invalid boolean value \"tRUE\" for -v: parse error"},
    {{"-amount=abc"}, {}, "invalid value \"abc\" for flag -amount: parse error"},
    {{"-amount", ""}, {}, "invalid value \"\" for flag -amount: parse error"},
    {{"-amount", " 1"}, {}, "invalid value \" 1\" for flag -amount: parse error"},
    {{"-fee", "18446744073709551616"},
     {},
     "invalid value \"18446744073709551616\" for flag -fee: value out of range"},
    // The value is quoted in the %q form.
    {{"-amount", "\"1\"\\"}, {}, "invalid value \"\\\"1\\\"\\\\\" for flag -amount: parse error"},
    {{"-amount", "1\t\x01\xff"},
     {},
     "invalid value \"1\\t\\x01\\xff\" for flag -amount: parse error"},
};

TEST(OptionsTest, ParseForms) {
  for (const ParseCase& c : kForms) ExpectOutcome(c);
}

TEST(OptionsTest, ParseSwitches) {
  for (const ParseCase& c : kSwitches) ExpectOutcome(c);
}

TEST(OptionsTest, ParseStopsAtNonOptionAndAfterDoubleDash) {
  for (const ParseCase& c : kStops) ExpectOutcome(c);
}

TEST(OptionsTest, ParseLastValueWins) {
  for (const ParseCase& c : kLastWins) ExpectOutcome(c);
}

TEST(OptionsTest, ParseNumbers) {
  // The prefix chooses the base: 0x_1F is hexadecimal, 16 + 15 = 31, with an underscore allowed
  // after the prefix, and 017 is octal, 8 + 7 = 15. The last number is 2^64 - 1, the largest value
  // accepted.
  const ParseCase numbers[] = {
      {{"-amount", "0x_1F", "-fee=017"}, {{"amount", "31"}, {"fee", "15"}}, ""},
      {{"-amount", "18446744073709551615"}, {{"amount", "18446744073709551615"}}, ""},
  };
  for (const ParseCase& c : numbers) ExpectOutcome(c);
}

TEST(OptionsTest, ParseErrors) {
  for (const ParseCase& c : kErrors) ExpectOutcome(c);
}

TEST(OptionsTest, HelpRequestedWhenNotDefined) {
  // A value attached to the help option does not matter, and in the last list "-nope" raises no
  // error because the parse has already ended at "-h".
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"-help"}, {"--help"}, {"-h=x"}, {"-mine", "-h", "-nope"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TestFlags f;
    Status status = f.set.Parse(args);
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().Is(kHelpRequested));
    EXPECT_ERROR(status, "flag: help requested");
  }
  // An error before the help request wins.
  TestFlags f;
  Status status = f.set.Parse({"-nope", "-h"});
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().Is(kBadOption));
}

// Defining h takes over that name alone: "-help" is still undefined in the same set and keeps
// asking for help.
TEST(OptionsTest, DefinedHelpOptionIsAnOrdinaryOption) {
  FlagSet set("x");
  bool* h = set.Bool("h", false, "host mode");
  ASSERT_TRUE(set.Parse({"-h"}).ok());
  EXPECT_TRUE(*h);
  Status status = set.Parse({"-help"});
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().Is(kHelpRequested));
}

TEST(OptionsTest, FailingOptionKeepsItsValueAndEarlierOnesAreSet) {
  TestFlags f;
  // "0x" is a prefix without digits, so the parse fails at -fee after -amount and -mine have been
  // stored. Nothing is rolled back.
  Status status = f.set.Parse({"-amount", "9", "-mine", "-fee", "0x", "rest"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(*f.amount, 9u);
  EXPECT_TRUE(*f.mine);
  EXPECT_EQ(*f.fee, 7u);
  // The failing option and its value are both consumed, so the leftovers begin with the argument
  // after them.
  EXPECT_EQ(f.set.Args(), std::vector<std::string>{"rest"});
}

TEST(OptionsTest, IsSetTellsAGivenDefaultFromAnAbsentOption) {
  TestFlags f;
  // The values of -rpc and -fee equal their defaults, so comparing values could not tell that they
  // were given; IsSet has to record the option's presence.
  ASSERT_TRUE(f.set.Parse({"-rpc=127.0.0.1:8080", "--mine", "-fee", "7"}).ok());
  for (const char* name : {"rpc", "mine", "fee"}) EXPECT_TRUE(f.set.IsSet(name)) << name;
  // "nope" was never defined; asking for it yields false, just as for a defined option that is
  // absent.
  for (const char* name : {"datadir", "amount", "v", "nope"})
    EXPECT_FALSE(f.set.IsSet(name)) << name;
}

TEST(OptionsTest, ArgsEmptyBeforeParseAndResetByParse) {
  TestFlags f;
  EXPECT_TRUE(f.set.Args().empty());
  ASSERT_TRUE(f.set.Parse({"a", "b"}).ok());
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
  // further macro arguments.
  EXPECT_EQ(f.set.Args(), (std::vector<std::string>{"a", "b"}));
  // This parse leaves nothing over, so an empty result shows that the list is replaced, not
  // appended to.
  ASSERT_TRUE(f.set.Parse({"-v"}).ok());
  EXPECT_TRUE(f.set.Args().empty());
}

TEST(OptionsTest, PointersStayValidAsOptionsAreAddedAndWhenMoved) {
  FlagSet set("x");
  std::string* first = set.String("m", "first", "");
  std::vector<uint64_t*> numbers;
  // A hundred further options would make a contiguous array of values grow and move, which would
  // leave the earlier pointers dangling; the storage must keep each value at its address.
  for (int i = 0; i < 100; ++i) numbers.push_back(set.Uint("n" + std::to_string(i), 0, ""));
  FlagSet moved = std::move(set);
  // The parse runs on the moved-to set, yet the results are read through pointers obtained from
  // the old one, so a move must carry the values along without relocating them.
  ASSERT_TRUE(moved.Parse({"-m", "changed", "-n42", "42", "-n7=7"}).ok());
  EXPECT_EQ(*first, "changed");
  EXPECT_EQ(*numbers[42], 42u);
  EXPECT_EQ(*numbers[7], 7u);
  EXPECT_EQ(*numbers[0], 0u);
}

// The listing is sorted by name, not by order of definition. Defaults of 0, false and the empty
// text are not mentioned, a text default is quoted, and a switch with a one-letter name has its
// help on the same line after a tab.
TEST(OptionsTest, UsageListsNorvdOptionsAndSingleLetterSwitch) {
  FlagSet set("norvd");
  set.String("datadir", "./data", "data directory");
  set.String("rpc", "127.0.0.1:8080", "rpc listen addr");
  set.Bool("mine", false, "enable mining");
  set.Uint("amount", 0, "amount in base units (1 NORV = 100000000)");
  set.Bool("v", false, "verbose output");
  EXPECT_EQ(set.Usage(),
            "Usage of norvd:\n"
            "  -amount uint\n"
            "    \tamount in base units (1 NORV = 100000000)\n"
            "  -datadir string\n"
            "    \tdata directory (default \"./data\")\n"
            "  -mine\n"
            "    \tenable mining\n"
            "  -rpc string\n"
            "    \trpc listen addr (default \"127.0.0.1:8080\")\n"
            "  -v\tverbose output\n");
}

TEST(OptionsTest, UsageDefaultsOrderAndMultiLineHelp) {
  FlagSet set("send");
  set.Uint("n", 5, "count");
  set.Bool("y", true, "yes");
  set.String("o", "", "output");
  set.Bool("Z", false, "upper case sorts first");
  set.String("q", "a\"b\\c\td\ne\x01\x7f\xc3\xa9\xc2\xa0\xe2\x80\x8b\xf0\x9f\x98\x80\xff", "q");
  // Each line of the help is indented alike, and the default follows the last one.
  set.String("w", "x", "line one\nline two");
  EXPECT_EQ(set.Usage(),
            "Usage of send:\n"
            "  -Z\tupper case sorts first\n"
            "  -n uint\n"
            "    \tcount (default 5)\n"
            "  -o string\n"
            "    \toutput\n"
            "  -q string\n"
            "    \tq (default \"a\\\"b\\\\c\\td\\ne\\x01\\x7f\xc3\xa9\\u00a0\\u200b"
            "\xf0\x9f\x98\x80\\xff\")\n"
            "  -w string\n"
            "    \tline one\n"
            "    \tline two (default \"x\")\n"
            "  -y\tyes (default true)\n");
}

// Without options the header line still appears, ending in a line feed.
TEST(OptionsTest, UsageOfEmptySet) { EXPECT_EQ(FlagSet("keygen").Usage(), "Usage of keygen:\n"); }

}  // namespace
}  // namespace norv
