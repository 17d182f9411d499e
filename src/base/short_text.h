// Text kept inside the object up to 40 bytes (an address's 40 hex digits), on the heap beyond: a
// map of a million accounts keyed by address saves the heap block std::string needs for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace norv {

class ShortText {
 public:
  static constexpr size_t kInline = 40;

  ShortText() = default;
  explicit ShortText(std::string_view s) { Assign(s); }
  ShortText(const ShortText& o) { Assign(o.view()); }
  ShortText(ShortText&& o) noexcept : size_(o.size_) {
    std::memcpy(&u_, &o.u_, sizeof u_);
    o.size_ = 0;
  }
  ShortText& operator=(const ShortText& o) {
    if (this != &o) {
      Release();
      Assign(o.view());
    }
    return *this;
  }
  ShortText& operator=(ShortText&& o) noexcept {
    if (this != &o) {
      Release();
      size_ = o.size_;
      std::memcpy(&u_, &o.u_, sizeof u_);
      o.size_ = 0;
    }
    return *this;
  }
  ~ShortText() { Release(); }

  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: a text, read as one
  std::string str() const { return std::string(view()); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const ShortText& a, const ShortText& b) { return a.view() == b.view(); }
  friend auto operator<=>(const ShortText& a, const ShortText& b) { return a.view() <=> b.view(); }

  // Hash and equality for unordered containers keyed by ShortText that are searched with any text
  // (std::string, std::string_view) without building a key.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };

 private:
  const char* data() const { return size_ <= kInline ? u_.chars : u_.heap; }
  void Assign(std::string_view s) {
    size_ = static_cast<uint32_t>(s.size());
    if (s.size() <= kInline) {
      std::memcpy(u_.chars, s.data(), s.size());
    } else {
      u_.heap = new char[s.size()];
      std::memcpy(u_.heap, s.data(), s.size());
    }
  }
  void Release() {
    if (size_ > kInline) delete[] u_.heap;
    size_ = 0;
  }

  uint32_t size_ = 0;
  union {
    char chars[kInline];
    char* heap;
  } u_{};
};

}  // namespace norv
