/*
 * Checks the error-matching macros both when they should pass and when they should report a
 * failure.
 */
#include "testing/expect_error.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace norv::testing {
namespace {

TEST(ExpectErrorTest, PassesOnTheExactMessage) {
  EXPECT_ERROR(Status(Error("bad nonce")), "bad nonce");
  EXPECT_ERROR(Result<int>(Error("no")), "no");
}

TEST(ExpectErrorTest, ReportsAnUnexpectedSuccessAndAnotherMessage) {
  // EXPECT_NONFATAL_FAILURE catches the inner failure and looks for the text as a substring, so
  // part of the message is enough.
  EXPECT_NONFATAL_FAILURE(EXPECT_ERROR(Result<int>(7), "no"),
                          "Result<int>(7) succeeded; expected the error \"no\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_ERROR(Status(Ok()), "no"), "succeeded");
  EXPECT_NONFATAL_FAILURE(EXPECT_ERROR(Status(Error("yes")), "no"),
                          "failed with \"yes\"; expected \"no\"");
}

}  // namespace
}  // namespace norv::testing
