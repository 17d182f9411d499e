#include "norvd/relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace norv::norvd {
namespace {

std::vector<std::string> Peers(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("http://127.0.0." + std::to_string(i + 1) + ":1");
  return out;
}

TEST(RelayTest, TransactionTargetsAreAllPeersUpToTheFanoutThenARandomSubset) {
  std::mt19937_64 rng(7);
  for (int n : {0, 1, 3, 8}) EXPECT_EQ(PickRelayTargets(Peers(n), 8, rng), Peers(n)) << n;

  // Above the fan-out: exactly 8 distinct peers of the book, in its order, and over many draws
  // every peer is chosen about equally often (8 of 31: about 258 of 1000 draws each).
  const auto book = Peers(31);
  std::map<std::string, int> chosen;
  for (int draw = 0; draw < 1000; ++draw) {
    auto picked = PickRelayTargets(book, 8, rng);
    ASSERT_EQ(picked.size(), 8u);
    EXPECT_TRUE(std::is_sorted(picked.begin(), picked.end(), [&book](auto& a, auto& b) {
      return std::find(book.begin(), book.end(), a) < std::find(book.begin(), book.end(), b);
    }));
    for (const auto& p : picked) ++chosen[p];
  }
  ASSERT_EQ(chosen.size(), book.size());
  for (const auto& [peer, times] : chosen) {
    EXPECT_GT(times, 180) << peer;
    EXPECT_LT(times, 340) << peer;
  }
}

}  // namespace
}  // namespace norv::norvd
