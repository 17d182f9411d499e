/*
 * Writes compact JSON into one growing string and reads values out of simdjson elements. Writer's
 * value and key calls go through BeforeValue, which decides on the comma from a stack with one
 * flag per open container, so Begin and End calls have to pair up and a Key has to be followed by
 * its value. For reading, Parser cuts the text down to its first value before simdjson sees it,
 * ParseObject judges the kind of document, and the Read functions convert single elements. The
 * scalar readers store a result only once their checks have passed, so a refused value leaves the
 * output as it was.
 */
#include "base/json.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/hex.h"
#include "base/strings.h"

namespace norv::json {
namespace {

const char* KindOf(Element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY:
      return "array";
    case simdjson::dom::element_type::OBJECT:
      return "object";
    case simdjson::dom::element_type::STRING:
      return "string";
    case simdjson::dom::element_type::BOOL:
      return "bool";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
    default:
      return "number";
  }
}

// The order of the attempts keeps integers exact: 18446744073709551615 does not fit int64 and
// prints through uint64, while 2.0 is no integer to simdjson and prints through double as "2".
std::string NumberText(Element e) {
  int64_t i;
  uint64_t u;
  double d;
  if (e.get_int64().get(i) == simdjson::SUCCESS) return fmt::format("number {}", i);
  if (e.get_uint64().get(u) == simdjson::SUCCESS) return fmt::format("number {}", u);
  if (e.get_double().get(d) == simdjson::SUCCESS) return fmt::format("number {}", d);
  return "number";
}

// End offset of the first JSON value in text (after leading white space), or text.size() when it
// cannot be told; the parser then reports the problem.
size_t FirstValueEnd(std::string_view text) {
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size() && space(text[i])) ++i;
  if (i == text.size()) return text.size();
  char c = text[i];
  if (c == '{' || c == '[') {
    // Only the depth is counted, not which bracket closes which: "[1}" also ends at depth 0, and
    // the parser then refuses the mismatch.
    int depth = 0;
    bool in_string = false;
    for (; i < text.size(); ++i) {
      char d = text[i];
      if (in_string) {
        if (d == '\\') {
          // Steps over the escaped character, so that \" does not end the string and a bracket
          // after it is not counted.
          ++i;
        } else if (d == '"') {
          in_string = false;
        }
        continue;
      }
      if (d == '"') {
        in_string = true;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return text.size();
  }
  if (c == '"') {
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        return i + 1;
      }
    }
    return text.size();
  }
  // A number or literal runs up to white space or the start of another value. Commas and closing
  // brackets stay in, so "1,2" reaches the parser whole and is refused there.
  while (i < text.size() && !space(text[i]) && text[i] != '{' && text[i] != '[' && text[i] != '"') {
    ++i;
  }
  return i;
}

}  // namespace

namespace {

// Printable ASCII that goes out as it is: the common case, copied a run at a time.
constexpr bool PlainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && PlainByte(static_cast<unsigned char>(s[run]))) ++run;
    // After a run the loop starts again, because the run may have reached the end of s; below this
    // point s[i] exists and needs a closer look.
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (const char* escape = BackslashEscape(c)) {
        out += escape;
      } else {
        out += "\\u00";
        AppendHexByte(out, c);
      }
      ++i;
      continue;
    }
    size_t n = DecodeRune(s.substr(i)).second;
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 is E2 80 A8 in UTF-8 and U+2029 is E2 80 A9. The test n == 3 comes first, as it
    // ensures that s[i + 1] and s[i + 2] exist.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

// Writes the comma that is due, if one is. For {"a":1,"b":2} the first Key clears the object's
// flag, the 1 only uses up after_key_, and the second Key finds the flag cleared and writes the
// comma. Outside a container the stack is empty and nothing is written.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

Writer& Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}

// Needs an open container, since pop_back on an empty vector is undefined. The parent's flag was
// already settled by the matching Begin.
Writer& Writer::EndObject() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}

Writer& Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}

Writer& Writer::EndArray() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view value) {
  BeforeValue();
  AppendQuoted(out_, value);
  return *this;
}

Writer& Writer::Base64(std::span<const uint8_t> bytes) {
  BeforeValue();
  out_.push_back('"');
  AppendBase64(out_, bytes);
  out_.push_back('"');
  return *this;
}

Writer& Writer::Uint(uint64_t value) {
  BeforeValue();
  // format_int keeps the digits in a buffer of its own, so no temporary string is allocated.
  const fmt::format_int text(value);
  out_.append(text.data(), text.size());
  return *this;
}

Writer& Writer::Int(int64_t value) {
  BeforeValue();
  const fmt::format_int text(value);
  out_.append(text.data(), text.size());
  return *this;
}

Writer& Writer::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

// The text is not checked: it has to be exactly one complete value, or the whole output stops
// being valid JSON.
Writer& Writer::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
  return *this;
}

// A value that is cut short, such as "{", extends to the end of the text and gives true, so this
// does not replace parsing.
bool NothingAfterFirstValue(std::string_view text) {
  return text.substr(FirstValueEnd(text)).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

Result<Element> Parser::Parse(std::string_view text) {
  text = text.substr(0, FirstValueEnd(text));
  Element e;
  // The last argument lets simdjson copy the text into a padded buffer, as it reads a little past
  // the end of its input.
  auto err = parser_.parse(text.data(), text.size(), true).get(e);
  if (err != simdjson::SUCCESS) {
    if (err == simdjson::EMPTY) return Error("unexpected end of JSON input");
    return Error(fmt::format("invalid JSON: {}", simdjson::error_message(err)));
  }
  return e;
}

void Parser::Shrink(size_t keep_capacity) {
  if (parser_.capacity() > keep_capacity) parser_ = simdjson::dom::parser();
}

Error TypeError(Element e, std::string_view field, std::string_view type) {
  std::string kind = e.is_number() ? NumberText(e) : KindOf(e);
  return Error(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", kind, field, type));
}

Error ValueTypeError(Element e, std::string_view type) {
  std::string_view kind = e.is_array()    ? "array"
                          : e.is_string() ? "string"
                          : e.is_bool()   ? "bool"
                                          : "number";
  return Error(fmt::format("json: cannot unmarshal {} into value of type {}", kind, type));
}

Result<Element> ParseObject(Parser& parser, std::string_view text, std::string_view record,
                            ObjectRules rules) {
  NORV_ASSIGN_OR_RETURN(Element doc, parser.Parse(text));
  if (doc.is_object() || (doc.is_null() && rules.null_is_empty)) return doc;
  if (rules.value_error) return ValueTypeError(doc, record);
  return TypeError(doc, record, "object");
}

Status ReadStrings(Element value, std::string_view field, std::vector<std::string>* out) {
  // Cleared before the kind is checked, so a null or a refused value leaves an empty list.
  out->clear();
  return ForEachItem(value, field, "[]string", [&](Element item) -> Status {
    // Has to be new for each item: ReadString does not touch its output on null, so a null item is
    // stored as "".
    std::string text;
    NORV_RETURN_IF_ERROR(ReadString(item, field, &text));
    out->push_back(std::move(text));
    return Ok();
  });
}

Status ReadUint(Element e, std::string_view field, uint64_t max, uint64_t* out) {
  if (e.is_null()) return Ok();
  // The type name in errors follows from the limit; one that is not the maximum of a fixed width,
  // such as 2, reads "uint".
  std::string_view type = max == UINT64_MAX   ? "uint64"
                          : max == UINT32_MAX ? "uint32"
                          : max == UINT16_MAX ? "uint16"
                          : max == UINT8_MAX  ? "uint8"
                                              : "uint";
  uint64_t v;
  // Only integers written without fraction or exponent are accepted; negatives never wrap.
  if (!(e.is_int64() || e.is_uint64()) || e.get_uint64().get(v) != simdjson::SUCCESS || v > max) {
    return TypeError(e, field, type);
  }
  *out = v;
  return Ok();
}

Status ReadInt(Element e, std::string_view field, int64_t* out) {
  if (e.is_null()) return Ok();
  int64_t v;
  if (!e.is_int64() || e.get_int64().get(v) != simdjson::SUCCESS) {
    return TypeError(e, field, "int64");
  }
  *out = v;
  return Ok();
}

Status ReadString(Element e, std::string_view field, std::string* out) {
  if (e.is_null()) return Ok();
  std::string_view v;
  if (e.get_string().get(v) != simdjson::SUCCESS) return TypeError(e, field, "string");
  // Copies the characters, because v points into the parser's buffers, which the next Parse
  // reuses.
  out->assign(v);
  return Ok();
}

Status ReadBool(Element e, std::string_view field, bool* out) {
  if (e.is_null()) return Ok();
  bool v;
  if (e.get_bool().get(v) != simdjson::SUCCESS) return TypeError(e, field, "bool");
  *out = v;
  return Ok();
}

Status ReadBase64(Element e, std::string_view field, Bytes* out) {
  // Unlike the other scalar readers, null empties the output here instead of leaving it alone.
  if (e.is_null()) {
    out->clear();
    return Ok();
  }
  std::string_view v;
  if (e.get_string().get(v) != simdjson::SUCCESS) return TypeError(e, field, "[]uint8");
  auto decoded = Base64Decode(v);
  if (!decoded.ok()) return decoded.error().Annotate(fmt::format("json: field {}", field));
  *out = std::move(decoded).value();
  return Ok();
}

}  // namespace norv::json
