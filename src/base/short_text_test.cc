#include "base/short_text.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norv {
namespace {

// Texts at, below and above the inline size keep their bytes through copies, moves and
// assignments of every kind, and an unordered map keyed by them is searched with any text.
TEST(ShortTextTest, KeepsItsTextWhereverItLives) {
  const std::string texts[] = {"", "a", std::string(40, 'f'), std::string(41, 'g'),
                               std::string(300, 'h') + '\0' + "tail"};
  for (const auto& t : texts) {
    ShortText a(t);
    EXPECT_EQ(a.view(), t);
    ShortText copy(a);
    ShortText moved(std::move(copy));
    EXPECT_EQ(moved.view(), t);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is empty
    ShortText assigned("x");
    assigned = moved;
    EXPECT_EQ(assigned.view(), t);
    assigned = ShortText(std::string(50, 'z'));
    EXPECT_EQ(assigned.view(), std::string(50, 'z'));
    assigned = std::move(moved);
    EXPECT_EQ(assigned.view(), t);
    ShortText& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.view(), t);
  }
  EXPECT_LT(ShortText("ab"), ShortText("b"));
  EXPECT_EQ(ShortText(std::string(45, 'q')), ShortText(std::string(45, 'q')));

  std::unordered_map<ShortText, int, ShortText::Hash, ShortText::Equal> m;
  for (int i = 0; i < 5; ++i) m.emplace(ShortText(texts[i]), i);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(m.find(std::string_view(texts[i]))->second, i);
    EXPECT_EQ(m.find(texts[i])->second, i);
  }
  EXPECT_EQ(m.find(std::string_view("absent")), m.end());
}

}  // namespace
}  // namespace norv
