#include "chain/state.h"

#include <algorithm>
#include <functional>
#include <span>

#include "base/file.h"
#include "base/json.h"

namespace norv::chain {
namespace {

uint64_t Lookup(const std::unordered_map<std::string, uint64_t>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}

void EncodeMap(std::string& out, const std::unordered_map<std::string, uint64_t>& m) {
  if (m.empty()) {
    out += "{}";
    return;
  }
  std::vector<std::pair<std::string_view, uint64_t>> sorted(m.begin(), m.end());
  std::sort(sorted.begin(), sorted.end());
  out += "{";
  bool first = true;
  for (const auto& [k, v] : sorted) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    json::AppendQuoted(out, k);
    out += ": ";
    out += std::to_string(v);
  }
  out += "\n  }";
}

Status DecodeMap(json::Element e, std::string_view field,
                 std::unordered_map<std::string, uint64_t>* out) {
  out->clear();
  if (e.is_null()) return Ok();
  if (!e.is_object()) return json::TypeError(e, field, "map[string]uint64");
  return json::ForEachField(e, [&](std::string_view key, json::Element value) -> Status {
    uint64_t v = 0;
    NORV_RETURN_IF_ERROR(json::ReadUint(value, field, UINT64_MAX, &v));
    (*out)[std::string(key)] = v;
    return Ok();
  });
}

}  // namespace

uint64_t State::GetBalance(const std::string& addr) const { return Lookup(Balances, addr); }
uint64_t State::GetNonce(const std::string& addr) const { return Lookup(Nonces, addr); }

State NewState() { return State{}; }

State State::Slice(std::span<const std::string> addrs) const {
  State out;
  for (const auto& a : addrs) {
    if (auto it = Balances.find(a); it != Balances.end()) out.Balances.insert(*it);
    if (auto it = Nonces.find(a); it != Nonces.end()) out.Nonces.insert(*it);
  }
  return out;
}

Status State::ApplyTransfer(const std::string& from, const std::string& to, uint64_t amount,
                            uint64_t fee, uint64_t nonce) {
  uint64_t cur_nonce = GetNonce(from);
  if (cur_nonce == UINT64_MAX) return Error("nonce exhausted");
  if (nonce != cur_nonce + 1) return Error("bad nonce");
  uint64_t total;
  if (__builtin_add_overflow(amount, fee, &total)) return Error("amount overflow");
  uint64_t bal = GetBalance(from);
  if (bal < total) return Error("insufficient balance");
  uint64_t to_bal = GetBalance(to);
  if (from != to && to_bal > UINT64_MAX - amount) return Error("recipient balance overflow");
  Balances[from] = bal - total;
  Balances[to] = GetBalance(to) + amount;  // re-read: to may be from
  Nonces[from] = nonce;
  return Ok();
}

Status State::ApplyFeeOnly(const std::string& from, uint64_t fee, uint64_t nonce) {
  uint64_t cur_nonce = GetNonce(from);
  if (cur_nonce == UINT64_MAX) return Error("nonce exhausted");
  if (nonce != cur_nonce + 1) return Error("bad nonce");
  uint64_t bal = GetBalance(from);
  if (bal < fee) return Error("insufficient balance for fee");
  Balances[from] = bal - fee;
  Nonces[from] = nonce;
  return Ok();
}

std::string State::EncodeFile() const {
  std::string out = "{\n  \"balances\": ";
  EncodeMap(out, Balances);
  out += ",\n  \"nonces\": ";
  EncodeMap(out, Nonces);
  out += "\n}";
  return out;
}

Status State::Save(const std::string& path) const {
  return WriteFileAtomic(path, EncodeFile(), 0644);
}

namespace {

constexpr std::string_view kFileHead = "{\n  \"balances\": ";
constexpr std::string_view kFileMiddle = ",\n  \"nonces\": ";
constexpr std::string_view kFileTail = "\n}";
constexpr std::string_view kLineSeparator = ",\n";

// True when the file writes key as it is between its quotes.
bool PlainKey(std::string_view key) {
  return std::all_of(key.begin(), key.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  });
}

// A map's entry lines ("    \"KEY\": VALUE", joined by ",\n"): the key of the line at `start`, and
// the start of the next line (body.size() after the last).
std::string_view KeyAt(std::string_view body, size_t start) {
  size_t open = start + 5;  // four spaces and the opening quote
  return body.substr(open, body.find('"', open) - open);
}
size_t NextLine(std::string_view body, size_t start) {
  size_t lf = body.find('\n', start);
  return lf == std::string_view::npos ? body.size() : lf + 1;
}

// The first line at or after `lo` (a line start) whose key is not below `key`, or body.size().
size_t LowerBound(std::string_view body, size_t lo, std::string_view key) {
  size_t hi = body.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    size_t start = mid;
    while (start > lo && body[start - 1] != '\n') --start;
    if (KeyAt(body, start) < key) {
      lo = NextLine(body, start);
    } else {
      hi = start;
    }
  }
  return lo;
}

// Encodes m as EncodeMap does, given `old`, its encoding before the keys in `touched` (sorted,
// unique, plain) changed: untouched lines are copied over in runs.
void MergeMap(std::string& out, std::string_view old,
              const std::unordered_map<std::string, uint64_t>& m,
              std::span<const std::string_view> touched) {
  // "{}" or "{\n" + lines + "\n  }".
  std::string_view body = old.size() > 2 ? old.substr(2, old.size() - 6) : std::string_view();
  const size_t start = out.size();
  out += "{\n";
  bool any = false;
  auto emit_lines = [&](std::string_view lines) {
    if (lines.empty()) return;
    if (any) out += kLineSeparator;
    out += lines;
    any = true;
  };
  auto emit_run = [&](size_t from, size_t to) {  // whole lines [from, to)
    if (from >= to) return;
    emit_lines(body.substr(from, to - from - (to == body.size() ? 0 : kLineSeparator.size())));
  };
  size_t cursor = 0;
  for (std::string_view key : touched) {
    size_t at = LowerBound(body, cursor, key);
    emit_run(cursor, at);
    cursor = at;
    if (cursor < body.size() && KeyAt(body, cursor) == key) cursor = NextLine(body, cursor);
    if (auto it = m.find(std::string(key)); it != m.end()) {
      if (any) out += kLineSeparator;
      out += "    \"";
      out += key;
      out += "\": ";
      out += std::to_string(it->second);
      any = true;
    }
  }
  emit_run(cursor, body.size());
  if (!any) {
    out.resize(start);
    out += "{}";
    return;
  }
  out += "\n  }";
}

}  // namespace

std::string StateFileText::Updated(const State& st, std::vector<std::string_view> touched) const {
  std::string out;
  UpdateInto(st, std::move(touched), &out);
  return out;
}

void StateFileText::UpdateInto(const State& st, std::vector<std::string_view> touched,
                               std::string* out_text) const {
  std::string& out = *out_text;
  out.clear();
  if (text_.size() < kFileHead.size() + kFileMiddle.size() + kFileTail.size() ||
      !std::all_of(touched.begin(), touched.end(), PlainKey)) {
    out = st.EncodeFile();
    return;
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  std::string_view text = text_;
  // Map lines start with four spaces, so the middle can only be where the nonces begin.
  size_t middle = text.find(kFileMiddle, kFileHead.size());
  if (middle == std::string_view::npos) {
    out = st.EncodeFile();
    return;
  }
  out.reserve(text.size() + touched.size() * 64);
  out += kFileHead;
  MergeMap(out, text.substr(kFileHead.size(), middle - kFileHead.size()), st.Balances, touched);
  out += kFileMiddle;
  const size_t nonces = middle + kFileMiddle.size();
  MergeMap(out, text.substr(nonces, text.size() - kFileTail.size() - nonces), st.Nonces, touched);
  out += kFileTail;
}

Result<State> DecodeState(std::string_view text) {
  json::Parser parser;
  NORV_ASSIGN_OR_RETURN(auto doc, parser.Parse(text));
  State st;
  if (doc.is_null()) return st;
  if (!doc.is_object()) return Error("json: cannot unmarshal state file: not an object");
  NORV_RETURN_IF_ERROR(
      json::ForEachField(doc, [&st](std::string_view key, json::Element value) -> Status {
        if (json::KeyEquals(key, "balances")) return DecodeMap(value, "balances", &st.Balances);
        if (json::KeyEquals(key, "nonces")) return DecodeMap(value, "nonces", &st.Nonces);
        return Ok();
      }));
  return st;
}

Result<State> LoadState(const std::string& path) {
  NORV_ASSIGN_OR_RETURN(auto text, ReadFile(path));
  auto st = DecodeState(text);
  if (!st.ok()) return st.error().Annotate(path);
  return st;
}

void StateUndo::Touch(const State& st, const std::string& addr) {
  const size_t hash = std::hash<std::string_view>()(addr);
  for (size_t i = 0; i < hashes_.size(); ++i) {
    if (hashes_[i] == hash && priors_[i].addr == addr) return;
  }
  Record(st, addr);
}

void StateUndo::Record(const State& st, std::string_view addr) {
  std::string key(addr);
  hashes_.push_back(std::hash<std::string_view>()(addr));
  auto b = st.Balances.find(key);
  auto n = st.Nonces.find(key);
  priors_.push_back({std::move(key), b != st.Balances.end(), b != st.Balances.end() ? b->second : 0,
                     n != st.Nonces.end(), n != st.Nonces.end() ? n->second : 0});
}

void StateUndo::AppendAddresses(std::vector<std::string_view>* out) const {
  for (const auto& p : priors_) out->push_back(p.addr);
}

void StateUndo::Revert(State& st) const {
  for (auto it = priors_.rbegin(); it != priors_.rend(); ++it) {
    if (it->has_balance) {
      st.Balances[it->addr] = it->balance;
    } else {
      st.Balances.erase(it->addr);
    }
    if (it->has_nonce) {
      st.Nonces[it->addr] = it->nonce;
    } else {
      st.Nonces.erase(it->addr);
    }
  }
}

void StateUndo::CopyTouched(const State& from, State& to) const {
  auto copy = [](const std::unordered_map<std::string, uint64_t>& src,
                 std::unordered_map<std::string, uint64_t>& dst, const std::string& addr) {
    if (auto it = src.find(addr); it != src.end()) {
      dst[addr] = it->second;
    } else {
      dst.erase(addr);
    }
  };
  for (const auto& p : priors_) {
    copy(from.Balances, to.Balances, p.addr);
    copy(from.Nonces, to.Nonces, p.addr);
  }
}

}  // namespace norv::chain
