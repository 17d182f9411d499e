// Account state: confirmed balances and the nonce of each account's last confirmed transaction.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/short_text.h"

namespace norv::chain {

// One account: its balance and the nonce of its last confirmed transaction, each of which may be
// absent. Absent and explicit zero entries are told apart (the state file shows explicit zeros).
struct Account {
  uint64_t balance = 0;
  uint64_t nonce = 0;
  bool has_balance = false;
  bool has_nonce = false;

  friend bool operator==(const Account&, const Account&) = default;
};

// The accounts, one map entry each (an account with neither entry is not kept).
class State {
 public:
  uint64_t GetBalance(const std::string& addr) const;
  uint64_t GetNonce(const std::string& addr) const;
  bool HasBalance(const std::string& addr) const;
  bool HasNonce(const std::string& addr) const;
  void SetBalance(const std::string& addr, uint64_t balance);
  void SetNonce(const std::string& addr, uint64_t nonce);
  void EraseBalance(const std::string& addr);
  void EraseNonce(const std::string& addr);
  // The account as it stands (absent entries absent), or nullptr when it has neither entry.
  const Account* Find(std::string_view addr) const;
  // Sets the account, both entries as given (an account with neither is dropped).
  void Put(std::string_view addr, const Account& a);
  size_t size() const { return accounts_.size(); }
  bool empty() const { return accounts_.empty(); }
  State Clone() const { return *this; }
  // The listed accounts only, as they stand here (absent entries stay absent): enough to apply
  // blocks that read and change no other account, without copying the whole state.
  State Slice(std::span<const std::string> addrs) const;

  // Transfer rules, checked in order: "nonce exhausted", "bad nonce", "amount overflow",
  // "insufficient balance", "recipient balance overflow". Changes the state only on success.
  Status ApplyTransfer(const std::string& from, const std::string& to, uint64_t amount,
                       uint64_t fee, uint64_t nonce);
  // Proof rules: "nonce exhausted", "bad nonce", "insufficient balance for fee".
  Status ApplyFeeOnly(const std::string& from, uint64_t fee, uint64_t nonce);

  // The state file: {"balances":{...},"nonces":{...}}, keys sorted, two-space indent, no
  // trailing newline, empty maps as {}.
  std::string EncodeFile() const;
  Status Save(const std::string& path) const;

  friend bool operator==(const State&, const State&) = default;

 private:
  friend Result<State> DecodeState(std::string_view text);
  using Accounts = std::unordered_map<ShortText, Account, ShortText::Hash, ShortText::Equal>;
  // The account, made (with neither entry) when absent.
  static Account& Slot(Accounts& accounts, std::string_view addr);
  // Drops one entry of the account (clear), and the account when it is left with neither.
  void EraseEntry(std::string_view addr, void (*clear)(Account&));
  Accounts accounts_;
};

State NewState();

// Reads a state file; an absent or null map reads as empty.
Result<State> LoadState(const std::string& path);
Result<State> DecodeState(std::string_view text);

// The state file's text kept from one write to the next, so that a change encodes only the accounts
// it touched: the entries of the others are copied over in runs, never sorted or formatted again.
class StateFileText {
 public:
  StateFileText() = default;
  explicit StateFileText(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  // What State::EncodeFile gives for st, when this text is that of a state that differs from st
  // in the accounts of `touched` at most (in any order, repeats allowed). Without a text yet, or
  // for a key the file would write with escapes, st is encoded from scratch.
  std::string Updated(const State& st, std::vector<std::string_view> touched) const;
  // The same, written into *out (its old content dropped, its allocation reused).
  void UpdateInto(const State& st, std::vector<std::string_view> touched, std::string* out) const;
  // True when every key is written as it is (no escapes): then an update reads from st only the
  // accounts of `touched`, so st may hold just those (State::Slice), given a text to update.
  static bool PlainKeys(std::span<const std::string_view> keys);
  // Takes `text` as the current text (the one it replaces is freed: the writer writes at most once
  // a second, so a fresh buffer per write costs less than holding a second copy of the file).
  void Adopt(std::string text) { text_ = std::move(text); }

 private:
  std::string text_;
};

// The prior values of the accounts a block touched, enough to take the block back off a state.
class StateUndo {
 public:
  // Records addr's balance and nonce as they are now, the first time addr is touched.
  void Touch(const State& st, const std::string& addr);
  // Records addr's balance and nonce as they are now, without looking for an earlier record: for
  // a caller that keeps its own set of the addresses recorded.
  void Record(const State& st, std::string_view addr);
  // Appends the touched accounts' addresses (they point into this record).
  void AppendAddresses(std::vector<std::string_view>* out) const;
  // Restores every touched account, absent entries included, to its recorded value.
  void Revert(State& st) const;
  // Sets every touched account in `to`, absent entries included, to its value in `from`.
  void CopyTouched(const State& from, State& to) const;
  // The record is complete (its block joined the main chain): frees its spare capacity and the
  // lookup table Touch uses. Touch and Record are not called on it afterwards.
  void Seal();

 private:
  struct Prior {
    ShortText addr;
    Account account;  // as it was: absent entries absent
  };
  std::vector<Prior> priors_;
  std::vector<size_t> hashes_;  // of each prior's address, so that Touch compares few texts
};

}  // namespace norv::chain
