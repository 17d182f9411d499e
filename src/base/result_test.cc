#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/expect_error.h"

namespace norv {
namespace {

Result<std::unique_ptr<std::string>> Boxed(bool fail) {
  if (fail) return Error("no box");
  return std::make_unique<std::string>("box");
}

// Declares from a move-only value, then assigns an existing variable; each step counts so the test
// shows that a failure returns before anything after it runs.
Result<std::string> Unbox(bool fail_first, bool fail_second, int& steps) {
  NORV_ASSIGN_OR_RETURN(auto first, Boxed(fail_first));
  ++steps;
  std::unique_ptr<std::string> second;
  NORV_ASSIGN_OR_RETURN(second, Boxed(fail_second));
  ++steps;
  return *first + "+" + *second;
}

TEST(ResultTest, AssignOrReturnTakesTheValueOrReturnsTheError) {
  int steps = 0;
  auto both = Unbox(false, false, steps);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(*both, "box+box");
  EXPECT_EQ(steps, 2);

  steps = 0;
  EXPECT_ERROR(Unbox(true, false, steps), "no box");
  EXPECT_EQ(steps, 0);
  EXPECT_ERROR(Unbox(false, true, steps), "no box");
  EXPECT_EQ(steps, 1);
}

}  // namespace
}  // namespace norv
