// EXPECT_ERROR(expr, "text"): expr (a Status or a Result<T>) failed with exactly that message.
// An unexpected success is reported as a test failure, never an abort.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "base/result.h"

namespace norv::testing::internal {

template <typename R>
::testing::AssertionResult ErrorIs(const char* expr_text, const char*, const R& r,
                                   std::string_view want) {
  if (r.ok()) {
    return ::testing::AssertionFailure()
           << expr_text << " succeeded; expected the error \"" << want << "\"";
  }
  if (r.error().message() != want) {
    return ::testing::AssertionFailure() << expr_text << " failed with \"" << r.error().message()
                                         << "\"; expected \"" << want << "\"";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace norv::testing::internal

#define EXPECT_ERROR(expr, text) EXPECT_PRED_FORMAT2(::norv::testing::internal::ErrorIs, expr, text)
#define ASSERT_ERROR(expr, text) ASSERT_PRED_FORMAT2(::norv::testing::internal::ErrorIs, expr, text)
