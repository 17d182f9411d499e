/*
 * Checks state text updates, transfer and fee rules, the file format and undo. The text tests
 * change a State, pass the touched addresses to the kept text and compare the result with
 * EncodeFile on the same State. The rule and undo tests compare whole states with copies taken
 * beforehand, so an absent entry that turned into a zero would fail them.
 */
#include "chain/state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "testing/expect_error.h"

namespace norv::chain {
namespace {

// Padding to 40 hex digits makes text order follow number order for the small non-negative values
// used here, and leaves nothing to escape.
std::string Addr(int i) { return fmt::format("{:040x}", i); }

// The kept text brought up to date after a change equals the text written from scratch.
TEST(StateFileTextTest, UpdatedEqualsEncodedFromScratch) {
  struct Case {
    const char* name;
    std::vector<int> before;   // accounts with a balance and a nonce before the change
    std::vector<int> touched;  // accounts the change touched
    std::vector<int> removed;  // touched accounts that leave both maps
  };
  const Case cases[] = {
      {"from empty", {}, {5, 1}, {}},
      {"to empty", {1, 2}, {2, 1}, {1, 2}},
      {"first and last", {2, 3, 4}, {1, 9}, {}},
      {"in the middle, changed and removed", {1, 3, 5, 7}, {3, 4, 5}, {5}},
      {"only one", {1}, {1}, {}},
      {"nothing touched", {1, 2}, {}, {}},
  };
  for (const auto& c : cases) {
    State st;
    for (int i : c.before) {
      st.SetBalance(Addr(i), 100 + static_cast<uint64_t>(i));
      st.SetNonce(Addr(i), static_cast<uint64_t>(i));
    }
    StateFileText text(st.EncodeFile());
    std::vector<std::string> touched;
    for (int i : c.touched) {
      touched.push_back(Addr(i));
      // Sets the balance alone, so an account that is new here gets a line among the balances and
      // none among the nonces.
      st.SetBalance(Addr(i), 7);
    }
    // Has to follow the loop above, which gives the removed accounts a balance as well.
    for (int i : c.removed) {
      st.EraseBalance(Addr(i));
      st.EraseNonce(Addr(i));
    }
    // Built once touched is complete, since growing that vector could move the strings these views
    // point to.
    std::vector<std::string_view> views(touched.begin(), touched.end());
    EXPECT_EQ(text.Updated(st, views), st.EncodeFile()) << c.name;
  }
}

TEST(StateFileTextTest, RandomChangesKeepTheTextExact) {
  // The fixed seed repeats the same sequence of changes on every run.
  std::mt19937 rng(7);
  State st;
  StateFileText text;  // no text yet: encoded from scratch
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> touched;
    const int n = static_cast<int>(rng() % 12);
    for (int j = 0; j < n; ++j) {
      std::string a = Addr(static_cast<int>(rng() % 200));
      touched.push_back(a);
      // Two of the four outcomes erase a single entry, so accounts with only a balance or only a
      // nonce can arise, and an erase may also hit an absent account.
      switch (rng() % 4) {
        case 0:
          st.EraseBalance(a);
          break;
        case 1:
          st.EraseNonce(a);
          break;
        default:
          st.SetBalance(a, rng());
          st.SetNonce(a, rng() % 1000);
      }
    }
    std::vector<std::string_view> views(touched.begin(), touched.end());
    std::string got = text.Updated(st, views);
    ASSERT_EQ(got, st.EncodeFile()) << "round " << round;
    // The next round updates this text rather than a fresh one, so the merge is tested on its own
    // output.
    text.Adopt(std::move(got));
  }
}

TEST(StateFileTextTest, KeysWrittenWithEscapesAreEncodedFromScratch) {
  State st;
  st.SetBalance("a", 1);
  StateFileText text(st.EncodeFile());
  st.SetBalance("<b>", 2);
  EXPECT_EQ(text.Updated(st, {"<b>"}), st.EncodeFile());
}

TEST(StateUndoTest, RevertRestoresAbsentAndPresentEntries) {
  State st;
  st.SetBalance(Addr(1), 10);
  st.SetNonce(Addr(1), 1);
  const State before = st;
  StateUndo undo;
  for (int i : {1, 2, 1, 2}) undo.Touch(st, Addr(i));  // repeats keep the first value
  // Account 1 pays 4 + 1 out of 10, and account 2 comes into being, so Revert has to remove it
  // again.
  ASSERT_TRUE(st.ApplyTransfer(Addr(1), Addr(2), 4, 1, 2).ok());
  std::vector<std::string_view> addrs;
  undo.AppendAddresses(&addrs);
  EXPECT_EQ(addrs, (std::vector<std::string_view>{Addr(1), Addr(2)}));
  undo.Revert(st);
  EXPECT_EQ(st, before);
}

TEST(StateTest, TransferAndFeeRulesInOrder) {
  const std::string a = "a", b = "b";
  auto with = [&](uint64_t bal, uint64_t nonce) {
    State st;
    st.SetBalance(a, bal);
    st.SetNonce(a, nonce);
    return st;
  };
  struct Case {
    State st;
    uint64_t amount, fee, nonce;
    const char* error;
  };
  State full_recipient = with(10, 0);
  full_recipient.SetBalance(b, UINT64_MAX);
  // The failing values would pass if their check were missing: nonce 0 equals UINT64_MAX + 1 after
  // wrapping, and UINT64_MAX + 1 as a total would be 0. The fourth case needs 11 from a balance of
  // 10.
  const Case cases[] = {
      {with(10, UINT64_MAX), 1, 1, 0, "nonce exhausted"},
      {with(10, 0), 1, 1, 2, "bad nonce"},
      {with(10, 0), UINT64_MAX, 1, 1, "amount overflow"},
      {with(10, 0), 10, 1, 1, "insufficient balance"},
      {full_recipient, 1, 1, 1, "recipient balance overflow"},
  };
  for (const auto& c : cases) {
    State st = c.st;
    EXPECT_ERROR(st.ApplyTransfer(a, b, c.amount, c.fee, c.nonce), c.error);
    EXPECT_EQ(st, c.st);  // unchanged on failure
  }
  State st = with(10, 0);
  ASSERT_TRUE(st.ApplyTransfer(a, a, 5, 2, 1).ok());  // to oneself: only the fee
  EXPECT_EQ(st.GetBalance(a), 8u);
  ASSERT_TRUE(st.ApplyTransfer(a, b, 0, 1, 2).ok());
  EXPECT_TRUE(st.HasBalance(b));  // explicit zero entry
  // The balance is 7 by now (10, less fees of 2 and 1), so a fee of 8 fails and a fee of 7 takes
  // exactly what is left.
  EXPECT_ERROR(st.ApplyFeeOnly(a, 8, 3), "insufficient balance for fee");
  ASSERT_TRUE(st.ApplyFeeOnly(a, 7, 3).ok());
  EXPECT_EQ(st.GetNonce(a), 3u);
}

TEST(StateTest, FileFormatAndUndo) {
  State st;
  EXPECT_EQ(st.EncodeFile(), "{\n  \"balances\": {},\n  \"nonces\": {}\n}");
  st.SetBalance("b", 2);
  st.SetBalance("a", 18446744073709551615u);
  st.SetNonce("a", 1);
  EXPECT_EQ(st.EncodeFile(),
            "{\n  \"balances\": {\n    \"a\": 18446744073709551615,\n    \"b\": 2\n  },\n"
            "  \"nonces\": {\n    \"a\": 1\n  }\n}");
  EXPECT_EQ(DecodeState(st.EncodeFile()).value(), st);
  EXPECT_TRUE(DecodeState(R"({"BALANCES":null})")->empty());
  // A map named twice: the second replaces the first, the other map stays whole.
  EXPECT_EQ(DecodeState(R"({"balances":{"a":1},"nonces":{"a":2,"c":3},"balances":{"b":4}})")
                ->EncodeFile(),
            "{\n  \"balances\": {\n    \"b\": 4\n  },\n  \"nonces\": {\n    \"a\": 2,\n    \"c\": "
            "3\n  }\n}");
  EXPECT_FALSE(DecodeState(R"({"balances":{"a":-1}})").ok());

  // Undo restores absent entries as absent, not as zeros.
  State before = st;
  StateUndo undo;
  undo.Touch(st, "a");
  undo.Touch(st, "new");
  // Sending 0 still gives "new" an explicit zero balance, so comparing balances alone would not
  // show whether Revert removed the account.
  ASSERT_TRUE(st.ApplyTransfer("a", "new", 0, 5, 2).ok());
  undo.Revert(st);
  EXPECT_EQ(st, before);
}

}  // namespace
}  // namespace norv::chain
