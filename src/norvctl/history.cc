// history: an address's entries as the node's /history lists them (pending first, then newest
// first), in NORV.
#include <fmt/format.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/strings.h"
#include "norvctl/commands.h"

namespace norv::norvctl {
namespace {

// Fetches one page of an address's history from the node and prints it as JSON or as a table. The
// reply is decoded into HistoryReply, which fills one HistoryEntry per listed item; both skip keys
// they do not know and leave absent numbers at 0. The small text helpers then turn amounts, times
// and kinds into columns. Paging rests on the offset and count that the node reports, not on the
// options given.
struct HistoryEntry {
  std::string status, kind, counterparty, hash, block, digest;
  uint64_t amount = 0, fee = 0, fees = 0, height = 0;
  int64_t change = 0, time = 0;
  Status ReadField(std::string_view key, json::Element v) {
    auto is = [key](std::string_view name) { return json::KeyEquals(key, name); };
    if (is("status")) return json::ReadString(v, "entry.status", &status);
    if (is("kind")) return json::ReadString(v, "entry.kind", &kind);
    if (is("counterparty")) return json::ReadString(v, "entry.counterparty", &counterparty);
    if (is("hash")) return json::ReadString(v, "entry.hash", &hash);
    if (is("block")) return json::ReadString(v, "entry.block", &block);
    if (is("digest")) return json::ReadString(v, "entry.digest", &digest);
    if (is("amount")) return json::ReadUnsigned(v, "entry.amount", &amount);
    if (is("fee")) return json::ReadUnsigned(v, "entry.fee", &fee);
    if (is("fees")) return json::ReadUnsigned(v, "entry.fees", &fees);
    if (is("height")) return json::ReadUnsigned(v, "entry.height", &height);
    if (is("change")) return json::ReadInt(v, "entry.change", &change);
    if (is("time")) return json::ReadInt(v, "entry.time", &time);
    return Ok();
  }
};

// The counts describe the address's whole history, while entries holds just the page asked for;
// comparing the two tells history() whether more is left.
struct HistoryReply {
  static constexpr char kName[] = "historyReply";
  std::string addr;
  uint64_t balance = 0, nonce = 0, count = 0, pending_count = 0, tx_count = 0, mined_count = 0;
  uint64_t offset = 0;
  std::vector<HistoryEntry> entries;
  Status ReadField(std::string_view key, json::Element v) {
    auto is = [key](std::string_view name) { return json::KeyEquals(key, name); };
    if (is("addr")) return json::ReadString(v, "historyReply.addr", &addr);
    if (is("balance")) return json::ReadUnsigned(v, "historyReply.balance", &balance);
    if (is("nonce")) return json::ReadUnsigned(v, "historyReply.nonce", &nonce);
    if (is("count")) return json::ReadUnsigned(v, "historyReply.count", &count);
    if (is("pending_count"))
      return json::ReadUnsigned(v, "historyReply.pending_count", &pending_count);
    if (is("tx_count")) return json::ReadUnsigned(v, "historyReply.tx_count", &tx_count);
    if (is("mined_count")) return json::ReadUnsigned(v, "historyReply.mined_count", &mined_count);
    if (is("offset")) return json::ReadUnsigned(v, "historyReply.offset", &offset);
    if (!is("entries")) return Ok();
    // If the key occurs twice, the later list replaces the earlier one instead of being added to
    // it.
    entries.clear();
    return json::ForEachItem(v, "historyReply.entries", "[]entry", [this](json::Element e) {
      // Unlike an unknown key, an item of the wrong type fails the whole decoding, so no half-read
      // page is shown.
      if (!e.is_object()) return Status(json::TypeError(e, "historyReply.entries", "entry"));
      HistoryEntry& entry = entries.emplace_back();
      return json::ForEachField(
          e, [&entry](std::string_view k, json::Element x) { return entry.ReadField(k, x); });
    });
  }
};

// A signed amount in NORV: "+7.53968253", "-1.00001000", "0.00000000".
std::string SignedNORV(int64_t change) {
  if (change == 0) return formatNORV(0);
  // The subtraction is done unsigned because the smallest int64_t has no positive counterpart:
  // -9223372036854775808 gives 9223372036854775808 without overflow. A change of -100001000 gives
  // 100001000, shown as "-1.00001000".
  const uint64_t magnitude =
      change < 0 ? uint64_t{0} - static_cast<uint64_t>(change) : static_cast<uint64_t>(change);
  return (change < 0 ? "-" : "+") + formatNORV(magnitude);
}

// "2026-08-12 09:30:00" (UTC).
std::string TimeText(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // Starts empty, so a time whose year does not fit std::tm gives an empty column. A time the node
  // left out is 0 and shows as "1970-01-01 00:00:00".
  char buf[32] = "";
  if (::gmtime_r(&t, &tm) != nullptr) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// What an entry is about: "to ADDR", "from ADDR", "digest HEX", "block HASH".
std::string Detail(const HistoryEntry& e) {
  // The kind decides which member carries the detail; a kind not listed here falls back to the
  // counterparty.
  if (e.kind == "sent") return "to " + e.counterparty;
  if (e.kind == "received") return "from " + e.counterparty;
  if (e.kind == "proof") return "digest " + e.digest;
  if (e.kind == "mined") return fmt::format("block {} (fees {})", e.block, formatNORV(e.fees));
  return e.counterparty;
}

}  // namespace

void history(const std::vector<std::string>& args) {
  HistoryFlags flags;
  ParseOptions(flags.set, args);
  // Trimmed first, so an -addr of blanks counts as not given and the key's own address is used.
  std::string address(TrimSpace(*flags.addr));
  if (address.empty()) {
    auto own = LoadWalletAddress(*flags.key);
    if (!own.ok()) sendFail(own.error());
    address = *own;
  } else if (flags.set.IsSet("key")) {
    // -key has a default path, so its value cannot tell whether the user gave it; IsSet can.
    sendFail("use either -addr or -key, not both");
  }
  std::string_view rpc = *flags.rpc;
  while (!rpc.empty() && rpc.back() == '/') rpc.remove_suffix(1);
  const std::string url = fmt::format("{}/history?addr={}&limit={}&offset={}", rpc, address,
                                      *flags.limit, *flags.offset);
  auto res = SharedClient().Get(url, kMaxReplyBytes);
  if (!res.ok()) sendFail(fmt::format("rpc request failed: {}", res.error().message()));
  // Only 200 is taken as an answer. At most 4096 bytes of another reply's body go into the error
  // message.
  if (res->status != 200) {
    std::string_view body = TrimSpace(std::string_view(res->body).substr(0, 4096));
    sendFail(fmt::format("rpc status {}: {}", res->status, body));
  }
  HistoryReply h;
  if (Status s = DecodeRecord(res->body, &h); !s.ok()) sendFail(s.error());

  // The JSON form repeats each amount as base units and as NORV text, and returns before any of
  // the table is built.
  if (JsonOutput()) {
    json::Writer w;
    w.BeginObject();
    w.Key("addr").String(h.addr);
    w.Key("balance").Uint(h.balance).Key("balance_norv").String(formatNORV(h.balance));
    w.Key("nonce").Uint(h.nonce);
    w.Key("count").Uint(h.count).Key("pending_count").Uint(h.pending_count);
    w.Key("tx_count").Uint(h.tx_count).Key("mined_count").Uint(h.mined_count);
    w.Key("offset").Uint(h.offset);
    w.Key("entries").BeginArray();
    for (const auto& e : h.entries) {
      w.BeginObject();
      w.Key("status").String(e.status).Key("kind").String(e.kind);
      w.Key("counterparty").String(e.counterparty);
      w.Key("amount").Uint(e.amount).Key("amount_norv").String(formatNORV(e.amount));
      w.Key("fee").Uint(e.fee).Key("fee_norv").String(formatNORV(e.fee));
      w.Key("change").Int(e.change).Key("change_norv").String(SignedNORV(e.change));
      if (!e.hash.empty()) w.Key("hash").String(e.hash);
      if (!e.digest.empty()) w.Key("digest").String(e.digest);
      // Members that mean nothing for an entry are left out rather than written as 0 or "": fees
      // belong to mined entries, block and height to confirmed ones.
      if (e.kind == "mined") w.Key("fees").Uint(e.fees);
      if (e.status == "confirmed") w.Key("block").String(e.block).Key("height").Uint(e.height);
      w.Key("time").Int(e.time);
      w.EndObject();
    }
    w.EndArray().EndObject();
    PrintJSON(w.Take());
    return;
  }

  std::string out = fmt::format(
      "========================\n"
      "Norv History\n"
      "========================\n"
      "Address : {}\n"
      "Balance : {} NORV\n",
      InertText(h.addr), formatNORV(h.balance));
  out += fmt::format("Entries : {} ({} pending, {} transactions, {} blocks mined)\n", h.count,
                     h.pending_count, h.tx_count, h.mined_count);
  if (h.entries.empty()) {
    // An empty page has two causes: count 0 means the address has no history, while count 5 with
    // an offset of 10 means the page starts past the end.
    out += h.count == 0 ? "No history.\n" : "No entries at this offset.\n";
    fmt::print("{}", out);
    return;
  }
  // Positions are shown from 1: offset 20 with 20 entries reads "21 to 40".
  out += fmt::format("Showing : {} to {}\n\n", h.offset + 1, h.offset + h.entries.size());
  // The widths here must match those of the row format in the loop below, or the columns no longer
  // line up.
  out += fmt::format("{:<8} {:<19} {:<8} {:>21} {:>12}  {}\n", "HEIGHT", "TIME (UTC)", "KIND",
                     "CHANGE (NORV)", "FEE (NORV)", "DETAIL");
  int64_t confirmed_sum = 0;
  for (const auto& e : h.entries) {
    // Any status other than "confirmed" is treated as pending: the row shows no height and its
    // change stays out of the sum.
    const bool pending = e.status != "confirmed";
    if (!pending) confirmed_sum += e.change;
    const std::string where = pending ? "pending" : std::to_string(e.height);
    out += fmt::format("{:<8} {:<19} {:<8} {:>21} {:>12}  {}\n", where, TimeText(e.time),
                       InertText(e.kind), SignedNORV(e.change), formatNORV(e.fee),
                       InertText(Detail(e)));
    // The hash gets a line of its own, as it would not fit the table; an entry without one has no
    // such line.
    if (!e.hash.empty()) out += fmt::format("{:<8} tx {}\n", "", InertText(e.hash));
  }
  // The whole confirmed history on one page adds up to the balance: say so.
  if (h.offset == 0 && h.entries.size() == h.count) {
    // Printed only when the page starts at 0 and holds every entry, as a partial sum would not
    // match the balance. A negative sum takes the signed form because formatNORV is given an
    // unsigned value; others are shown without the "+" of the rows.
    out += fmt::format("\nConfirmed entries add up to {} NORV\n",
                       confirmed_sum < 0 ? SignedNORV(confirmed_sum)
                                         : formatNORV(static_cast<uint64_t>(confirmed_sum)));
  } else if (h.offset + h.entries.size() < h.count) {
    // The suggested offset is the first entry not yet shown: offset 20 with 20 entries and a count
    // of 50 suggests 40.
    out += fmt::format("\nMore: norvctl history -addr {} -offset {}\n", InertText(h.addr),
                       h.offset + h.entries.size());
  }
  fmt::print("{}", out);
}

}  // namespace norv::norvctl
