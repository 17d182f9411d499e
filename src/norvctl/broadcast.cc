// broadcast: signed transactions (one JSON object, or an array of them, as send -offline and
// proof -offline print them) posted to a node's /submitTxs, with each one's outcome.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/hex.h"
#include "base/strings.h"
#include "core/json_form.h"
#include "norvctl/commands.h"

namespace norv::norvctl {
namespace {

// A node takes at most this many transactions in one /submitTxs post.
constexpr size_t kPerPost = 1000;
// Input larger than this is no list of transactions a node would take.
constexpr size_t kMaxInputBytes = 64 << 20;

// Reads the whole input into memory before anything is parsed. A named file goes through
// ReadRegularFile and "-" through the loop below, both under kMaxInputBytes; an empty pipe gives
// an empty text, not an error, and is left to the parser.
Result<std::string> ReadInput(const std::string& name) {
  if (name != "-") return ReadRegularFile(name, kMaxInputBytes);
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) return Error("read standard input: failed");
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
    // Checked after each append, so memory passes the limit by at most one 65536-byte buffer.
    // Exactly 67108864 bytes (64 << 20) are still accepted.
    if (text.size() > kMaxInputBytes) {
      return Error(fmt::format("standard input is larger than {} bytes", kMaxInputBytes));
    }
  }
}

// One outcome of /submitTxs.
struct Outcome {
  // Starts false, so an outcome in which the node does not say "ok" counts as refused.
  bool ok = false;
  int64_t relayed = 0;
  std::string error;
  // Keys it does not know are skipped without an error, so a node may add members to its outcomes.
  Status ReadField(std::string_view key, json::Element v) {
    if (json::KeyEquals(key, "ok")) return json::ReadBool(v, "outcome.ok", &ok);
    if (json::KeyEquals(key, "relayed")) return json::ReadInt(v, "outcome.relayed", &relayed);
    if (json::KeyEquals(key, "error")) return json::ReadString(v, "outcome.error", &error);
    return Ok();
  }
};

}  // namespace

// Works in three stages: read and check the whole input, post it in batches, then print. Outcomes
// are tied to transactions by position alone, so txs and outcomes must keep the same order and
// length.
void broadcast(const std::vector<std::string>& args) {
  BroadcastFlags flags;
  ParseOptions(flags.set, args);
  const std::string name = flags.set.Args().empty() ? "-" : flags.set.Args().front();
  // Reading from a terminal would sit waiting for typed input without a word, so it ends with a
  // hint instead; an explicit "-" is treated alike.
  if (name == "-" && isatty(STDIN_FILENO) == 1) {
    sendFail(
        "no transactions: give a file, or pipe them in (norvctl send -offline ... | norvctl "
        "broadcast)");
  }
  auto text = ReadInput(name);
  if (!text.ok()) sendFail(text.error());
  const std::string where = name == "-" ? "standard input" : name;

  // Each transaction is read here first, so that one that no node could take is named at once
  // and nothing is sent.
  json::Parser parser;
  auto doc = parser.Parse(*text);
  if (!doc.ok()) sendFail(doc.error().Annotate(where));
  std::vector<core::Transaction> txs;
  // Appends one transaction to txs or ends the process. The index i counts from 0 and the message
  // from 1, so a bad second item (i = 1) is named "transaction 2"; a lone object gets no number.
  auto read_one = [&](json::Element e, size_t i, bool many) {
    core::Transaction& tx = txs.emplace_back();
    Status s = e.is_object() ? core::ReadTransaction(e, &tx)
                             : Status(Error("not a JSON object of a transaction"));
    if (!s.ok()) {
      sendFail(many ? fmt::format("{}: transaction {}: {}", where, i + 1, s.error().message())
                    : fmt::format("{}: {}", where, s.error().message()));
    }
  };
  if (doc->is_array()) {
    size_t i = 0;
    (void)json::ForEachItem(*doc, "transactions", "[]transaction", [&](json::Element e) {
      read_one(e, i++, true);
      return Ok();
    });
  } else {
    read_one(*doc, 0, false);
  }
  // An empty array gets here without an error from the loop.
  if (txs.empty()) sendFail(fmt::format("{}: no transactions", where));
  // Must come before the first post: two objects written one after the other, with no array around
  // them, are refused as a whole rather than the first being sent alone.
  if (!json::NothingAfterFirstValue(*text)) {
    sendFail(fmt::format("{}: text after the first JSON value", where));
  }

  // Trailing slashes are cut because the path is added with its own "/".
  std::string_view rpc = *flags.rpc;
  while (!rpc.empty() && rpc.back() == '/') rpc.remove_suffix(1);
  std::vector<Outcome> outcomes;
  // Batches follow the input's order: 2500 transactions go out as 0 to 999, 1000 to 1999 and 2000
  // to 2499.
  for (size_t first = 0; first < txs.size(); first += kPerPost) {
    const size_t end = std::min(txs.size(), first + kPerPost);
    std::string body = "[";
    for (size_t i = first; i < end; ++i) {
      // Compared with first, not 0, so that the second batch does not begin with a comma at i =
      // 1000.
      if (i > first) body += ",";
      body += core::EncodeTransaction(txs[i]);
    }
    body += "]";
    auto res = SharedClient().Post(fmt::format("{}/submitTxs", rpc), body, "application/json",
                                   kMaxReplyBytes);
    if (!res.ok()) sendFail(fmt::format("rpc request failed: {}", res.error().message()));
    if (res->status >= 300) {
      std::string_view reply = TrimSpace(std::string_view(res->body).substr(0, 65536));
      sendFail(fmt::format("rpc status {}: {}", res->status, reply));
    }
    // The parser that read the input is used again here; doc is not read any more once posting has
    // begun.
    auto parsed = parser.Parse(res->body);
    if (!parsed.ok() || !parsed->is_array()) sendFail("node answered /submitTxs with no list");
    size_t got = 0;
    (void)json::ForEachItem(*parsed, "outcomes", "[]outcome", [&](json::Element e) {
      // An item that is no object still takes its place, with ok false, so the outcomes after it
      // stay matched to their transactions.
      Outcome& o = outcomes.emplace_back();
      if (e.is_object()) {
        (void)json::ForEachField(
            e, [&o](std::string_view k, json::Element v) { return o.ReadField(k, v); });
      }
      ++got;
      return Ok();
    });
    // The printing loop indexes outcomes by transaction. A shorter list would make it read past
    // the end, and a wrong length in one batch would shift the outcomes of the batches after it.
    if (got != end - first) sendFail("node answered /submitTxs with a list of another length");
  }

  size_t refused = 0;
  // The JSON and the plain text are built side by side in one loop, and only one of them is
  // printed.
  json::Writer w;
  w.BeginObject().Key("results").BeginArray();
  std::string out;
  for (size_t i = 0; i < txs.size(); ++i) {
    auto h = txs[i].Hash();
    // A hash that cannot be computed becomes an empty string, so the transaction's outcome is
    // still listed.
    const std::string hash = h.ok() ? HexEncode(*h) : "";
    const Outcome& o = outcomes[i];
    if (!o.ok) ++refused;
    w.BeginObject().Key("hash").String(hash).Key("ok").Bool(o.ok);
    if (o.ok) {
      w.Key("relayed").Int(o.relayed);
      out += fmt::format("{}  accepted, relayed to {} peers\n", hash, o.relayed);
    } else {
      w.Key("error").String(o.error);
      out += fmt::format("{}  refused: {}\n", hash, InertText(o.error));
    }
    w.EndObject();
  }
  w.EndArray().Key("accepted").Uint(txs.size() - refused).Key("refused").Uint(refused);
  if (JsonOutput()) {
    PrintJSON(w.EndObject().Take());
  } else {
    out += fmt::format("{} accepted, {} refused\n", txs.size() - refused, refused);
    fmt::print("{}", out);
  }
  // Comes after the printing, so the outcomes are shown even when the exit status is 1.
  if (refused != 0) Exit(1);
}

}  // namespace norv::norvctl
