// Error values and Result<T>: how every layer reports failure without exceptions.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace norv {

// Identity of a recognisable error. Errors that callers must tell apart (the pool's refusals, a
// missing file) carry a pointer to a static ErrorKind; all others carry none.
struct ErrorKind {
  const char* name;
};

// Kinds shared by several layers.
inline constexpr ErrorKind kNotFound{"not found"};

// An error: a short lower-case message and, optionally, the kind that callers may test with Is().
// Wrapping keeps the kind, so an error made from ErrTxInvalid stays recognisable as ErrTxInvalid.
class Error {
 public:
  explicit Error(std::string message, const ErrorKind* kind = nullptr)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  const ErrorKind* kind() const { return kind_; }

  // True when both errors carry the same non-null kind.
  bool Is(const Error& sentinel) const { return kind_ != nullptr && kind_ == sentinel.kind_; }
  bool Is(const ErrorKind& kind) const { return kind_ == &kind; }

  // "message: detail", keeping this error's kind.
  Error Wrap(std::string_view detail) const {
    return Error(message_ + ": " + std::string(detail), kind_);
  }
  // "context: message", keeping this error's kind.
  Error Annotate(std::string_view context) const {
    return Error(std::string(context) + ": " + message_, kind_);
  }

  friend bool operator==(const Error& a, const Error& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  std::string message_;
  const ErrorKind* kind_;
};

// A value of type T or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(failed_);
    return error_;
  }

 private:
  Error error_{""};
  bool failed_ = false;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

}  // namespace norv

// Returns the error of a Status or Result expression from the enclosing function.
#define NORV_RETURN_IF_ERROR(expr)                                    \
  do {                                                                \
    if (auto norv_r_ = (expr); !norv_r_.ok()) return norv_r_.error(); \
  } while (0)

#define NORV_CONCAT_INNER_(a, b) a##b
#define NORV_CONCAT_(a, b) NORV_CONCAT_INNER_(a, b)

// Declares or assigns `lhs` from the value of a Result expression, or returns its error from the
// enclosing function:  NORV_ASSIGN_OR_RETURN(auto text, ReadFile(path));
// It expands to two statements, so it cannot be the body of an unbraced if or loop.
#define NORV_ASSIGN_OR_RETURN(lhs, expr) \
  NORV_ASSIGN_OR_RETURN_IMPL_(NORV_CONCAT_(norv_result_, __LINE__), lhs, expr)
#define NORV_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                \
  if (!tmp.ok()) return tmp.error();                \
  lhs = std::move(tmp).value()
