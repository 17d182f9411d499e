/*
 * Turns a base URL into a fixed list of endpoint entries and renders that list in two forms.
 * buildHelpDoc passes its example URLs through ShellWord, and HelpJson and HelpText then walk the
 * same list in the same order, so both show the same entries. registerHelpHandlers renders both at
 * registration, and the route handlers only hand out pointers to the finished strings. A base URL
 * that changed later would therefore not show.
 */
#include "norvd/help.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/json.h"

namespace norv::norvd {
namespace {

// The address shown in the /balance example.
constexpr std::string_view kExampleAddress = "8a3f0c2d9e41b7a65c08d2f1e9b3a47c60d5e218";

// The braces fill helpItem by position, and the first three fields are all strings, so swapped
// arguments would still compile. Keep this order equal to the order of the fields.
helpItem Item(std::string name, std::string method, std::string path,
              std::vector<std::string> notes, std::vector<std::string> curl) {
  return helpItem{std::move(name), std::move(method), std::move(path), std::move(notes),
                  std::move(curl)};
}

// A URL as one word for a POSIX shell: in double quotes as usual, but in single quotes when it
// holds a character the shell would still act on inside double quotes (the advertised URL is the
// operator's text, and people copy these examples into a shell).
std::string ShellWord(std::string_view url) {
  // The space, control characters and DEL also force single quotes. Where char is signed, bytes
  // from 0x80 up are negative and fail the first comparison, so non-ASCII text is single-quoted
  // too. The "!" is listed for interactive shells, which expand history inside double quotes.
  bool plain = std::all_of(url.begin(), url.end(), [](char c) {
    return c > ' ' && c != 0x7F && std::string_view("\"$`\\!'").find(c) == std::string_view::npos;
  });
  if (plain) return fmt::format("\"{}\"", url);
  std::string out = "'";
  for (char c : url) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote added
      // and the word reopened: a'b becomes 'a'\''b'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace

helpDoc buildHelpDoc(std::string_view selfBase) {
  const std::string base(selfBase.empty() ? kDefaultHelpBase : selfBase);
  helpDoc doc;
  doc.Title = "Norv RPC Help";
  doc.Description =
      "Endpoints for running a Norv node, syncing peers, mining blocks, and submitting "
      "transactions.";
  doc.BaseURLHint = base;
  // Base and path are joined before quoting, so the "?" and "=" of a path are inside the quotes
  // too. Both lambdas refer to locals and must not outlive this function.
  auto url = [&base](std::string_view path) { return ShellWord(base + std::string(path)); };
  auto get = [&url](std::string_view path) { return "curl " + url(path); };
  // Both renderings keep this order. In the /addPeer example the doubled braces are fmt's escapes
  // for the single braces of the JSON body; its peer URL is fixed text and does not follow the
  // base.
  doc.Commands = {
      Item("Health check", "GET", "/health", {}, {get("/health")}),
      Item("Who am I (peer base URL)", "GET", "/whoami", {}, {get("/whoami")}),
      Item("Head block", "GET", "/head", {}, {get("/head")}),
      Item("Get block by height", "GET", "/block?height=N", {"Height starts at 0 (genesis)."},
           {get("/block?height=0")}),
      Item("Balance and nonce", "GET", "/balance?addr=ADDRESS", {"Address is 40-char hex."},
           {get(fmt::format("/balance?addr={}", kExampleAddress))}),
      Item("List known peers", "GET", "/peers", {}, {get("/peers")}),
      Item("Peer discovery list", "GET", "/addr", {}, {get("/addr")}),
      Item("Add a peer and start syncing", "POST", "/addPeer",
           {"Peer can be '127.0.0.1:8081' or 'http://127.0.0.1:8081'."},
           {fmt::format("curl -X POST {} -H \"Content-Type: application/json\" "
                        "-d '{{\"peer\":\"http://127.0.0.1:8081\"}}'",
                        url("/addPeer"))}),
      Item("Submit a block (used by syncing and broadcasts)", "POST", "/submitBlock",
           {"Accepts a full block JSON object.",
            "Returns 200 if accepted, 202 if stored as orphan."},
           {}),
      Item("Submit a transaction (mempool)", "POST", "/submitTx",
           {"Accepts a signed transaction JSON object.",
            "Signature is verified before it enters the mempool."},
           {}),
      Item("Mine one block now", "POST", "/mine",
           {"This mines 1 block immediately using the node's miner address."},
           {"curl -X POST " + url("/mine")}),
      Item("Help (text)", "GET", "/help", {}, {get("/help")}),
      Item("Help (json)", "GET", "/help.json", {}, {get("/help.json")}),
  };
  return doc;
}

// Values go through the writer, which escapes line feeds, so the one appended at the end is the
// only raw one in the result.
std::string HelpJson(const helpDoc& doc) {
  json::Writer w;
  w.BeginObject();
  w.Key("title").String(doc.Title);
  w.Key("description").String(doc.Description);
  w.Key("base_url_hint").String(doc.BaseURLHint);
  w.Key("commands").BeginArray();
  for (const helpItem& item : doc.Commands) {
    w.BeginObject();
    w.Key("name").String(item.Name);
    w.Key("method").String(item.Method);
    w.Key("path").String(item.Path);
    // An entry without notes has no "notes" key at all, rather than an empty array, and the same
    // holds for "curl". /submitBlock has notes alone, /health an example alone.
    if (!item.Notes.empty()) {
      w.Key("notes").BeginArray();
      for (const auto& note : item.Notes) w.String(note);
      w.EndArray();
    }
    if (!item.Curl.empty()) {
      w.Key("curl").BeginArray();
      for (const auto& curl : item.Curl) w.String(curl);
      w.EndArray();
    }
    w.EndObject();
  }
  w.EndArray().EndObject();
  std::string out = w.Take();
  out.push_back('\n');
  return out;
}

// Writes the texts as they are, without escaping, so a line feed in the base URL breaks the line
// here. Each entry ends with an empty line, the last one included.
std::string HelpText(const helpDoc& doc) {
  std::string out;
  out += doc.Title + "\n";
  out += doc.Description + "\n\n";
  out += "Base URL: " + doc.BaseURLHint + "\n\n";
  for (const helpItem& item : doc.Commands) {
    out += item.Method + " " + item.Path + "\n";
    out += "  " + item.Name + "\n";
    for (const auto& note : item.Notes) out += "  - " + note + "\n";
    for (const auto& curl : item.Curl) out += "  " + curl + "\n";
    out += "\n";
  }
  return out;
}

// `selfBase` is needed only during the call, because the document copies it. Each handler holds
// its body through a shared pointer captured by value, which keeps the string alive after this
// function returns.
void registerHelpHandlers(http::Router& router, std::string_view selfBase) {
  const helpDoc doc = buildHelpDoc(selfBase);
  // Both bodies are made once and shared by every answer; nothing waits, so the handlers run on
  // the I/O threads.
  auto json_body = std::make_shared<const std::string>(HelpJson(doc));
  auto text_body = std::make_shared<const std::string>(HelpText(doc));
  const http::RouteOptions io{.on_io_thread = true};
  router.Handle(
      "/help.json",
      [json_body](const http::Request&) {
        // The empty string leaves `body` unused: the helper supplies the headers, and the content
        // travels in shared_body without being copied for each request.
        http::Response r = http::JsonResponse("");
        r.shared_body = json_body;
        return r;
      },
      io);
  router.Handle(
      "/help",
      [text_body](const http::Request&) {
        http::Response r{200, {{"Content-Type", "text/plain; charset=utf-8"}}, ""};
        r.shared_body = text_body;
        return r;
      },
      io);
}

}  // namespace norv::norvd
