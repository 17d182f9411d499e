/*
 * Holds balances and nonces in one hash map, applies transfers and fees to them, and turns them
 * into sorted JSON text and back. Saving sorts pointers to the map's entries and writes two JSON
 * maps from them; loading parses those maps and fills the same accounts again. StateFileText
 * avoids the full sort by merging a short list of changed addresses into the previous text, so it
 * depends on the exact layout that EncodeFile writes. StateUndo has to record accounts before a
 * block changes them, and Revert then puts the recorded values back.
 */
#include "chain/state.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/file.h"
#include "base/json.h"

namespace norv::chain {
namespace {

// Which of an account's two entries a map of the state file shows.
using Entry = std::optional<uint64_t> (*)(const Account&);
std::optional<uint64_t> BalanceEntry(const Account& a) {
  return a.has_balance ? std::optional(a.balance) : std::nullopt;
}
std::optional<uint64_t> NonceEntry(const Account& a) {
  return a.has_nonce ? std::optional(a.nonce) : std::nullopt;
}

template <typename Pair>
void EncodeMap(std::string& out, std::span<const Pair* const> sorted, Entry entry) {
  // Stays true until an entry is written, so it chooses between the opening brace and a separator,
  // and at the end gives {} when no account has this entry.
  bool first = true;
  for (const auto* kv : sorted) {
    const std::optional<uint64_t> v = entry(kv->second);
    if (!v) continue;
    out += first ? "{\n    " : ",\n    ";
    first = false;
    json::AppendQuoted(out, kv->first);
    out += ": ";
    out += std::to_string(*v);
  }
  out += first ? "{}" : "\n  }";
}

// Drop one of an account's two entries.
void ClearBalance(Account& a) { a.balance = 0, a.has_balance = false; }
void ClearNonce(Account& a) { a.nonce = 0, a.has_nonce = false; }

// Drops one of the two entries of every account (clear), and the accounts left with neither.
template <typename Accounts>
void ClearEntries(Accounts* accounts, void (*clear)(Account&)) {
  for (auto it = accounts->begin(); it != accounts->end();) {
    clear(it->second);
    // erase hands back the next valid iterator, as the erased one can't be advanced. An account
    // that still has its other entry stays, which is how replacing one map leaves the other whole.
    it = it->second.has_balance || it->second.has_nonce ? std::next(it) : accounts->erase(it);
  }
}

// Reads one map of the state file, handing each entry to set(key, value).
template <typename Set>
Status DecodeMap(json::Element e, std::string_view field, Set set) {
  if (e.is_null()) return Ok();
  if (!e.is_object()) return json::TypeError(e, field, "map[string]uint64");
  return json::ForEachField(e, [&](std::string_view key, json::Element value) -> Status {
    uint64_t v = 0;
    NORV_RETURN_IF_ERROR(json::ReadUint(value, field, UINT64_MAX, &v));
    set(key, v);
    return Ok();
  });
}

}  // namespace

Account& State::Slot(Accounts& accounts, std::string_view addr) {
  auto it = accounts.find(addr);
  // A key is built only on a miss. The returned reference outlives later insertions, since
  // unordered_map doesn't move its elements, but not the erasure of this account.
  if (it == accounts.end()) it = accounts.emplace(ShortText(addr), Account()).first;
  return it->second;
}

const Account* State::Find(std::string_view addr) const {
  auto it = accounts_.find(addr);
  return it == accounts_.end() ? nullptr : &it->second;
}

uint64_t State::GetBalance(const std::string& addr) const {
  const Account* a = Find(addr);
  return a != nullptr ? a->balance : 0;
}
uint64_t State::GetNonce(const std::string& addr) const {
  const Account* a = Find(addr);
  return a != nullptr ? a->nonce : 0;
}
bool State::HasBalance(const std::string& addr) const {
  const Account* a = Find(addr);
  return a != nullptr && a->has_balance;
}
bool State::HasNonce(const std::string& addr) const {
  const Account* a = Find(addr);
  return a != nullptr && a->has_nonce;
}

void State::SetBalance(const std::string& addr, uint64_t balance) {
  Account& a = Slot(accounts_, addr);
  a.balance = balance;
  a.has_balance = true;
}
void State::SetNonce(const std::string& addr, uint64_t nonce) {
  Account& a = Slot(accounts_, addr);
  a.nonce = nonce;
  a.has_nonce = true;
}

void State::EraseBalance(const std::string& addr) { EraseEntry(addr, ClearBalance); }
void State::EraseNonce(const std::string& addr) { EraseEntry(addr, ClearNonce); }

void State::EraseEntry(std::string_view addr, void (*clear)(Account&)) {
  auto it = accounts_.find(addr);
  if (it == accounts_.end()) return;
  clear(it->second);
  if (!it->second.has_balance && !it->second.has_nonce) accounts_.erase(it);
}

void State::Put(std::string_view addr, const Account& a) {
  if (!a.has_balance && !a.has_nonce) {
    if (auto it = accounts_.find(addr); it != accounts_.end()) accounts_.erase(it);
    return;
  }
  Account& slot = Slot(accounts_, addr);
  // Equality compares the numbers as well as the flags, so a value left under an absent entry
  // would make two otherwise equal states differ; the lines below clear it.
  slot = a;
  // Absent entries read as zero.
  if (!slot.has_balance) slot.balance = 0;
  if (!slot.has_nonce) slot.nonce = 0;
}

State NewState() { return State{}; }

State State::Slice(std::span<const std::string> addrs) const {
  State out;
  out.accounts_.reserve(addrs.size());
  // An unknown address adds nothing and a repeated one is inserted once, so the slice can hold
  // fewer accounts than addrs lists.
  for (const auto& a : addrs) {
    if (auto it = accounts_.find(std::string_view(a)); it != accounts_.end()) {
      out.accounts_.insert(*it);
    }
  }
  return out;
}

Status State::ApplyTransfer(const std::string& from, const std::string& to, uint64_t amount,
                            uint64_t fee, uint64_t nonce) {
  const Account* sender = Find(from);
  const uint64_t cur_nonce = sender != nullptr ? sender->nonce : 0;
  // Has to come before the next check: UINT64_MAX + 1 wraps to 0, and a transaction with nonce 0
  // would then be accepted.
  if (cur_nonce == UINT64_MAX) return Error("nonce exhausted");
  if (nonce != cur_nonce + 1) return Error("bad nonce");
  uint64_t total;
  // A wrapped sum would slip past the balance check: amount UINT64_MAX with fee 1 would give a
  // total of 0.
  if (__builtin_add_overflow(amount, fee, &total)) return Error("amount overflow");
  const uint64_t bal = sender != nullptr ? sender->balance : 0;
  if (bal < total) return Error("insufficient balance");
  // A transfer to oneself needs no such check, because the debit comes first and the credit can't
  // lift the balance above its old value. For another recipient holding UINT64_MAX, amount 1
  // fails, as the room left is 0.
  if (from != to && GetBalance(to) > UINT64_MAX - amount) {
    return Error("recipient balance overflow");
  }
  // The checks are finished before the first write, so a failure leaves the state unchanged. When
  // from equals to, with balance 10, amount 5 and fee 2, this stores 3 and the next line makes it
  // 8: only the fee is gone.
  SetBalance(from, bal - total);
  SetBalance(to, GetBalance(to) + amount);  // re-read: to may be from
  SetNonce(from, nonce);
  return Ok();
}

Status State::ApplyFeeOnly(const std::string& from, uint64_t fee, uint64_t nonce) {
  const Account* sender = Find(from);
  const uint64_t cur_nonce = sender != nullptr ? sender->nonce : 0;
  if (cur_nonce == UINT64_MAX) return Error("nonce exhausted");
  if (nonce != cur_nonce + 1) return Error("bad nonce");
  // An unknown sender counts as balance 0 and nonce 0, so a zero fee with nonce 1 passes and
  // creates the account with an explicit zero balance.
  const uint64_t bal = sender != nullptr ? sender->balance : 0;
  if (bal < fee) return Error("insufficient balance for fee");
  SetBalance(from, bal - fee);
  SetNonce(from, nonce);
  return Ok();
}

std::string State::EncodeFile() const {
  // Pointing at the map's own entries avoids copying the accounts, and one sort serves both JSON
  // maps.
  std::vector<const Accounts::value_type*> sorted;  // by key text
  sorted.reserve(accounts_.size());
  for (const auto& kv : accounts_) sorted.push_back(&kv);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out = "{\n  \"balances\": ";
  EncodeMap<Accounts::value_type>(out, sorted, BalanceEntry);
  out += ",\n  \"nonces\": ";
  EncodeMap<Accounts::value_type>(out, sorted, NonceEntry);
  out += "\n}";
  return out;
}

Status State::Save(const std::string& path) const {
  return WriteFileAtomic(path, EncodeFile(), 0644);
}

namespace {

// These must match byte for byte what EncodeFile writes, because UpdateInto finds the two maps by
// searching for the middle piece and by counting the lengths of the others.
constexpr std::string_view kFileHead = "{\n  \"balances\": ";
constexpr std::string_view kFileMiddle = ",\n  \"nonces\": ";
constexpr std::string_view kFileTail = "\n}";
constexpr std::string_view kLineSeparator = ",\n";

// True when the file writes key as it is between its quotes.
bool PlainKey(std::string_view key) {
  // Bytes from 0x80 up fail whether char is signed or not, so a key containing one takes the full
  // encoding.
  return std::all_of(key.begin(), key.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  });
}

// A map's entry lines ("    \"KEY\": VALUE", joined by ",\n"): the key of the line at `start`, and
// the start of the next line (body.size() after the last).
std::string_view KeyAt(std::string_view body, size_t start) {
  // In the line `    "ab": 7` starting at 0, open is 5 and the next quote is at 7, which gives ab.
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
    // Bisects byte offsets rather than line numbers, so mid may land inside a line and start backs
    // up to where that line begins. Each pass moves lo past the line or hi down to its start, so
    // the range shrinks even when start equals lo.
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
void MergeMap(std::string& out, std::string_view old, const State& st, Entry entry,
              std::span<const std::string_view> touched) {
  // "{}" or "{\n" + lines + "\n  }".
  std::string_view body = old.size() > 2 ? old.substr(2, old.size() - 6) : std::string_view();
  // out already holds the text before this map, so a map that ends up empty is cut back to this
  // point and no further before {} is written.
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
    // A run that stops before another line ends in a separator, which is cut here because the next
    // piece written adds its own; the last line of the body has none.
    emit_lines(body.substr(from, to - from - (to == body.size() ? 0 : kLineSeparator.size())));
  };
  size_t cursor = 0;
  for (std::string_view key : touched) {
    // The keys are sorted, so each search can begin where the previous one stopped, and the output
    // stays in key order.
    size_t at = LowerBound(body, cursor, key);
    emit_run(cursor, at);
    cursor = at;
    if (cursor < body.size() && KeyAt(body, cursor) == key) cursor = NextLine(body, cursor);
    const Account* a = st.Find(key);
    if (const std::optional<uint64_t> v = a != nullptr ? entry(*a) : std::nullopt) {
      if (any) out += kLineSeparator;
      out += "    \"";
      out += key;
      out += "\": ";
      out += std::to_string(*v);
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

bool StateFileText::PlainKeys(std::span<const std::string_view> keys) {
  return std::all_of(keys.begin(), keys.end(), PlainKey);
}

void StateFileText::UpdateInto(const State& st, std::vector<std::string_view> touched,
                               std::string* out_text) const {
  std::string& out = *out_text;
  out.clear();
  // A new StateFileText has no maps to merge into. Both fallbacks encode st alone, so whenever
  // they can be reached st has to be the whole state and not a slice.
  if (text_.size() < kFileHead.size() + kFileMiddle.size() + kFileTail.size() ||
      !std::all_of(touched.begin(), touched.end(), PlainKey)) {
    out = st.EncodeFile();
    return;
  }
  // MergeMap only moves forward through the old text, so unsorted keys would land in the wrong
  // place, and a repeated key would have its line written twice.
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
  MergeMap(out, text.substr(kFileHead.size(), middle - kFileHead.size()), st, BalanceEntry,
           touched);
  out += kFileMiddle;
  const size_t nonces = middle + kFileMiddle.size();
  MergeMap(out, text.substr(nonces, text.size() - kFileTail.size() - nonces), st, NonceEntry,
           touched);
  out += kFileTail;
}

Result<State> DecodeState(std::string_view text) {
  json::Parser parser;
  NORV_ASSIGN_OR_RETURN(auto doc, parser.Parse(text));
  State st;
  // A file that holds just null loads as an empty state.
  if (doc.is_null()) return st;
  if (!doc.is_object()) return Error("json: cannot unmarshal state file: not an object");
  NORV_RETURN_IF_ERROR(
      json::ForEachField(doc, [&st](std::string_view key, json::Element value) -> Status {
        // A map named again replaces the first (as decoding into a map field does).
        if (json::KeyEquals(key, "balances")) {
          ClearEntries(&st.accounts_, ClearBalance);
          return DecodeMap(value, "balances", [&st](std::string_view k, uint64_t v) {
            Account& a = State::Slot(st.accounts_, k);
            a.balance = v, a.has_balance = true;
          });
        }
        if (json::KeyEquals(key, "nonces")) {
          ClearEntries(&st.accounts_, ClearNonce);
          return DecodeMap(value, "nonces", [&st](std::string_view k, uint64_t v) {
            Account& a = State::Slot(st.accounts_, k);
            a.nonce = v, a.has_nonce = true;
          });
        }
        // Other fields are ignored rather than refused, and since EncodeFile writes only the two
        // maps, they are gone after the next save.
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
  // The two vectors run in parallel, with Record appending to both. Seal empties hashes_, after
  // which this loop would find no earlier record and the address would be recorded again.
  for (size_t i = 0; i < hashes_.size(); ++i) {
    if (hashes_[i] == hash && priors_[i].addr.view() == addr) return;
  }
  Record(st, addr);
}

void StateUndo::Seal() {
  priors_.shrink_to_fit();
  hashes_ = {};
}

void StateUndo::Record(const State& st, std::string_view addr) {
  hashes_.push_back(std::hash<std::string_view>()(addr));
  // A missing account is stored with neither entry, which Put takes as a request to drop it, so
  // reverting removes an account that the block created.
  const Account* a = st.Find(addr);
  priors_.push_back({ShortText(addr), a != nullptr ? *a : Account()});
}

void StateUndo::AppendAddresses(std::vector<std::string_view>* out) const {
  // The views refer to texts inside priors_, which can move when it grows or is shrunk, so collect
  // them after the last Touch, Record or Seal.
  for (const auto& p : priors_) out->push_back(p.addr);
}

void StateUndo::Revert(State& st) const {
  // Goes backwards so that, if an address was recorded twice, its oldest value is written last and
  // stands.
  for (auto it = priors_.rbegin(); it != priors_.rend(); ++it) st.Put(it->addr, it->account);
}

void StateUndo::CopyTouched(const State& from, State& to) const {
  // Only the recorded addresses matter here, not the recorded values; an account missing from
  // `from` is dropped from `to`.
  for (const auto& p : priors_) {
    const Account* a = from.Find(p.addr);
    to.Put(p.addr, a != nullptr ? *a : Account());
  }
}

}  // namespace norv::chain
