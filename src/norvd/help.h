// The help document: the node's main endpoints with a one-line description, notes and curl
// examples, served as JSON at /help.json and as plain text at /help.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/router.h"

namespace norv::norvd {

// The base that the examples use when the node advertises none.
inline constexpr std::string_view kDefaultHelpBase = "http://127.0.0.1:8080";

// One endpoint of the help document.
struct helpItem {
  std::string Name;
  std::string Method;
  std::string Path;
  std::vector<std::string> Notes;  // written only when not empty
  std::vector<std::string> Curl;   // at most one example; written only when not empty
};

struct helpDoc {
  std::string Title;
  std::string Description;
  std::string BaseURLHint;
  std::vector<helpItem> Commands;
};

// The document with its thirteen entries, the examples pointing at `selfBase`, or at
// kDefaultHelpBase when `selfBase` is empty. The listen address plays no part.
helpDoc buildHelpDoc(std::string_view selfBase);

// The JSON of the document: compact, one line, followed by a line feed.
std::string HelpJson(const helpDoc& doc);

// The plain-text rendering of the document served at /help.
std::string HelpText(const helpDoc& doc);

// Builds the document once and registers /help.json and /help, which answer every method with
// the same two bodies for the life of the process.
void registerHelpHandlers(http::Router& router, std::string_view selfBase);

}  // namespace norv::norvd
