// Requests, responses, standard answers, query decoding and content sniffing.
#include "http/message.h"

#include <array>
#include <boost/beast/http/fields.hpp>  // completes std::ostream, which status.hpp needs
#include <boost/beast/http/status.hpp>
#include <cstdint>

#include "base/hex.h"
#include "base/strings.h"

namespace norv::http {
namespace {

// The result is a view into `headers` and lasts only as long as that field is unchanged. A missing
// field and a field with an empty value both give an empty view.
std::string_view FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (AsciiEqualFold(n, name)) return v;
  }
  return {};
}

// Copies the text byte by byte and decodes in a single pass, so the output of one escape is never
// read as the start of another: "%2541" gives "%41", not "A".
Result<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text. For "%4" at the end, i + 2 equals the size, so both
      // values become -1 and nothing past the end is read.
      int hi = i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        // substr stops at the end of the text, so a truncated escape is reported with the one or
        // two characters it has.
        std::string_view bad = text.substr(i, 3);
        return Error("invalid URL escape \"" + std::string(bad) + "\"");
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own increment steps over the "%".
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Signatures of the sniffer. HTML tags match without regard to case after leading white space
// and must be followed by a space or ">"; the others match the first bytes exactly.
constexpr std::array<std::string_view, 17> kHtmlTags = {"<!DOCTYPE HTML",
                                                        "<HTML",
                                                        "<HEAD",
                                                        "<SCRIPT",
                                                        "<IFRAME",
                                                        "<H1",
                                                        "<DIV",
                                                        "<FONT",
                                                        "<TABLE",
                                                        "<A",
                                                        "<STYLE",
                                                        "<TITLE",
                                                        "<B",
                                                        "<BODY",
                                                        "<BR",
                                                        "<P",
                                                        "<!--"};

struct ExactSig {
  std::string_view prefix;
  std::string_view type;
};
// Compared with the untrimmed body, so a signature counts only at its very first byte. The last
// entry needs its explicit length: built from a plain literal, the view would stop at the leading
// NUL, be empty and match every body.
constexpr std::array<ExactSig, 9> kExactSigs = {{
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {std::string_view("\0asm", 4), "application/wasm"},
}};

bool IsWhite(char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// Control bytes that do occur in text are left out: tab, line feed, form feed, carriage return and
// ESC (0x1B). Bytes from 0x80 up are not binary either, so UTF-8 passes; the parameter is unsigned
// so that they do not compare as negative.
bool IsBinaryByte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// Only the data is folded to upper case, so the tags in the table must be written in upper case.
// The size test leaves room for the byte after the tag. "<B" does not match "<BODY>", because the
// next byte is "O"; the order of the table therefore does not matter.
bool MatchHtmlTag(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (AsciiUpper(data[i]) != tag[i]) return false;
  }
  char next = data[tag.size()];
  return next == ' ' || next == '>';
}

}  // namespace

std::string Request::Query(std::string_view name) const {
  // Queries are short; decoding on demand keeps Request a plain value.
  for (auto& [k, v] : DecodeQuery(raw_query)) {
    // The pairs are a temporary that lives until the loop ends, so the value can be moved out.
    // Unlike header names, parameter names must match in case.
    if (k == name) return std::move(v);
  }
  return {};
}

std::string_view Request::Header(std::string_view name) const { return FindHeader(headers, name); }

std::string_view Response::Header(std::string_view name) const { return FindHeader(headers, name); }

// The new field goes to the end of the list, whatever the place of the old one. Neither argument
// may be a view into a field that is removed here, as both are read again after the erase.
void Response::SetHeader(std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const auto& field) { return AsciiEqualFold(field.first, name); });
  headers.emplace_back(std::string(name), std::string(value));
}

Response JsonResponse(int status, std::string body) {
  return Response{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

Response ErrorResponse(int status, std::string_view message) {
  std::string body(message);
  body.push_back('\n');
  return Response{
      status,
      {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
      std::move(body)};
}

Response ServerBusy() {
  Response r = ErrorResponse(503, "server busy");
  r.SetHeader("Connection", "close");
  return r;
}

Response MethodNotAllowed(std::string_view allow) {
  Response r = ErrorResponse(405, "method not allowed");
  r.headers.emplace_back("Allow", std::string(allow));
  return r;
}

std::string_view StatusText(int code) {
  // Keeps negative numbers away from the unsigned cast. A code such as 799 passes this test and is
  // caught as unknown below.
  if (code < 100 || code > 999) return {};
  auto status = boost::beast::http::int_to_status(static_cast<unsigned>(code));
  if (status == boost::beast::http::status::unknown) return {};
  auto text = boost::beast::http::obsolete_reason(status);
  return {text.data(), text.size()};
}

Result<std::string> QueryUnescape(std::string_view text) { return Unescape(text, true); }

Result<std::string> PathUnescape(std::string_view text) { return Unescape(text, false); }

// Splits before it decodes, so an encoded separator stays part of its value: "a=1%26b=2" is the
// single pair "a" and "1&b=2".
std::vector<std::pair<std::string, std::string>> DecodeQuery(std::string_view raw_query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw_query.empty()) {
    std::string_view pair = raw_query;
    size_t amp = raw_query.find('&');
    if (amp == std::string_view::npos) {
      raw_query = {};
    } else {
      pair = raw_query.substr(0, amp);
      // After a trailing "&" nothing remains and the loop ends; every pass removes at least one
      // byte, so it always finishes.
      raw_query.remove_prefix(amp + 1);
    }
    // Looks at the raw text: a literal ";" drops the pair, while "%3B" gets through and decodes to
    // ";".
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view raw_name = pair;
    std::string_view raw_value;
    // Only the first "=" divides the pair, so "a=b=c" has the name "a" and the value "b=c".
    if (size_t eq = pair.find('='); eq != std::string_view::npos) {
      raw_name = pair.substr(0, eq);
      raw_value = pair.substr(eq + 1);
    }
    auto name = QueryUnescape(raw_name);
    if (!name.ok()) continue;
    auto value = QueryUnescape(raw_value);
    if (!value.ok()) continue;
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

// The first match wins. Markup is looked for after leading white space, the other signatures at
// the very start. An empty body matches nothing and is labelled as plain text.
std::string_view DetectContentType(std::string_view body) {
  std::string_view data = body.substr(0, 512);
  size_t first = 0;
  while (first < data.size() && IsWhite(data[first])) ++first;
  std::string_view trimmed = data.substr(first);

  for (std::string_view tag : kHtmlTags) {
    if (MatchHtmlTag(trimmed, tag)) return "text/html; charset=utf-8";
  }
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";
  for (const ExactSig& sig : kExactSigs) {
    if (data.starts_with(sig.prefix)) return sig.type;
  }
  // Byte-order marks.
  if (data.size() >= 2 && data.starts_with("\xFE\xFF")) return "text/plain; charset=utf-16be";
  // Both UTF-16 marks must be tested before the byte scan below: ASCII characters in UTF-16 carry
  // a NUL byte, which would label the text as binary.
  if (data.size() >= 2 && data.starts_with("\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (data.starts_with("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";

  for (char c : trimmed) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace norv::http
