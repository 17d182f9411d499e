#include "chain/state.h"

#include <algorithm>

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

Result<State> DecodeState(std::string_view text) {
  json::Parser parser;
  auto doc = parser.Parse(text);
  if (!doc.ok()) return doc.error();
  State st;
  if (doc->is_null()) return st;
  if (!doc->is_object()) return Error("json: cannot unmarshal state file: not an object");
  NORV_RETURN_IF_ERROR(
      json::ForEachField(*doc, [&st](std::string_view key, json::Element value) -> Status {
        if (json::KeyEquals(key, "balances")) return DecodeMap(value, "balances", &st.Balances);
        if (json::KeyEquals(key, "nonces")) return DecodeMap(value, "nonces", &st.Nonces);
        return Ok();
      }));
  return st;
}

Result<State> LoadState(const std::string& path) {
  auto text = ReadFile(path);
  if (!text.ok()) return text.error();
  auto st = DecodeState(*text);
  if (!st.ok()) return st.error().Annotate(path);
  return st;
}

void StateUndo::Touch(const State& st, const std::string& addr) {
  for (const auto& p : priors_) {
    if (p.addr == addr) return;
  }
  auto b = st.Balances.find(addr);
  auto n = st.Nonces.find(addr);
  priors_.push_back({addr, b != st.Balances.end(), b != st.Balances.end() ? b->second : 0,
                     n != st.Nonces.end(), n != st.Nonces.end() ? n->second : 0});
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
