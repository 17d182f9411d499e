// JSON for the wire and the data files: a compact writer that escapes like the records' JSON form,
// and helpers for reading records over simdjson (keys matched without regard to case, unknown keys
// ignored, null read as empty, integers exact to 64 bits and never wrapped).
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/strings.h"

namespace norv::json {

// Builds compact JSON text. Keys and values are written in the order given; commas are inserted
// automatically. Strings are escaped with \" \\ \n \r \t, other control characters as \u00XX,
// "<" ">" "&" as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 \u2029, and invalid UTF-8 as
// \ufffd, so the output is always valid JSON that is safe to embed in HTML.
class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view key);
  Writer& String(std::string_view value);
  // The bytes as a string of padded standard Base64 (which needs no escape).
  Writer& Base64(std::span<const uint8_t> bytes);
  Writer& Uint(uint64_t value);
  Writer& Int(int64_t value);
  Writer& Bool(bool value);
  Writer& Null();
  // Inserts an already encoded JSON value.
  Writer& Raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }
  // Makes room for `bytes` of text in all, so that text of a size known beforehand is written
  // into one allocation of that size.
  void Reserve(size_t bytes) { out_.reserve(bytes); }

 private:
  void BeforeValue();

  std::string out_;
  std::vector<bool> first_;  // one entry per open container: nothing written in it yet
  bool after_key_ = false;
};

// Appends value as a quoted, escaped JSON string.
void AppendQuoted(std::string& out, std::string_view value);

using Element = simdjson::dom::element;

// A reusable parser. Elements returned by Parse stay valid until the next Parse on the same
// parser. Not thread-safe.
class Parser {
 public:
  // Parses the first JSON value of text; anything after it is not read.
  Result<Element> Parse(std::string_view text);

  // Gives the buffers back when they have grown past `keep_capacity` bytes of input. Invalidates
  // the elements of the last Parse.
  void Shrink(size_t keep_capacity);

 private:
  simdjson::dom::parser parser_;
};

// ASCII case-insensitive key comparison.
inline bool KeyEquals(std::string_view a, std::string_view b) { return AsciiEqualFold(a, b); }

// Field readers for record decoding. `field` names the field in error messages. A JSON null
// leaves the zero value. Errors: "json: cannot unmarshal <kind> into field <field> of type <type>".
Status ReadUint(Element e, std::string_view field, uint64_t max, uint64_t* out);
Status ReadInt(Element e, std::string_view field, int64_t* out);
Status ReadString(Element e, std::string_view field, std::string* out);
Status ReadBool(Element e, std::string_view field, bool* out);
// Padded standard Base64 text into bytes.
Status ReadBase64(Element e, std::string_view field, Bytes* out);

template <typename T>
Status ReadUnsigned(Element e, std::string_view field, T* out) {
  uint64_t v = 0;
  NORV_RETURN_IF_ERROR(ReadUint(e, field, static_cast<uint64_t>(T(~T(0))), &v));
  if (!e.is_null()) *out = static_cast<T>(v);
  return Ok();
}

// The error for a value of the wrong JSON type.
Error TypeError(Element e, std::string_view field, std::string_view type);

// The error for a whole value of the wrong JSON type, one that is not a field (the kind is
// "array", "string", "bool" or "number"): "json: cannot unmarshal <kind> into value of type
// <type>". REQUIRES: e is not null.
Error ValueTypeError(Element e, std::string_view type);

// Calls read(key, value) for each field of the object `object`, in document order, and returns
// the first error it gives; keys reach it as written (match them with KeyEquals).
// REQUIRES: object.is_object(): a reader checks first and words its own error for another value.
template <typename Read>
Status ForEachField(Element object, Read&& read) {
  simdjson::dom::object fields;
  if (object.get_object().get(fields) != simdjson::SUCCESS) return Error("json: not an object");
  for (auto field : fields) NORV_RETURN_IF_ERROR(read(field.key, field.value));
  return Ok();
}

// True when nothing but white space follows the first JSON value of text (DecodeObject reads the
// first value and ignores the rest; a file that must hold one value checks this too).
bool NothingAfterFirstValue(std::string_view text);

// How DecodeObject takes a document that is not an object.
struct ObjectRules {
  // A null document reads as an object without fields; when false it is refused as any other.
  bool null_is_empty = true;
  // A refused document gives ValueTypeError(doc, record): "json: cannot unmarshal <kind> into
  // value of type <record>"; otherwise TypeError(doc, record, "object"): "json: cannot unmarshal
  // <kind> into field <record> of type object". REQUIRES: null_is_empty when set.
  bool value_error = false;
};

// Parses the first JSON value of text and hands back the element when it is an object, or when it
// is null and rules.null_is_empty. Errors: the parser's, then the refusal of another value that
// `rules` words, naming `record`. The element is valid while `parser` is not parsed again.
Result<Element> ParseObject(Parser& parser, std::string_view text, std::string_view record,
                            ObjectRules rules = {});

// Decodes a record from the first JSON value of text: parsed and checked as ParseObject does, then
// read(key, value) for each field in document order (none for a null document taken as empty).
// Returns the first error of either.
template <typename Read>
Status DecodeObject(std::string_view text, std::string_view record, ObjectRules rules,
                    Read&& read) {
  Parser parser;
  NORV_ASSIGN_OR_RETURN(Element doc, ParseObject(parser, text, record, rules));
  if (doc.is_null()) return Ok();
  return ForEachField(doc, read);
}
template <typename Read>
Status DecodeObject(std::string_view text, std::string_view record, Read&& read) {
  return DecodeObject(text, record, ObjectRules{}, read);
}

// Calls read(item) for each item of the array `value`, in order, and returns the first error it
// gives. A null value has no items; any other value that is not an array gives
// TypeError(value, field, type) (`type` names the list's type, as "[]string").
template <typename Read>
Status ForEachItem(Element value, std::string_view field, std::string_view type, Read&& read) {
  if (value.is_null()) return Ok();
  simdjson::dom::array items;
  if (value.get_array().get(items) != simdjson::SUCCESS) return TypeError(value, field, type);
  for (Element item : items) NORV_RETURN_IF_ERROR(read(item));
  return Ok();
}

// Reads an array of strings into *out, replacing what it held: null reads as none, a null item as
// "". Errors: "json: cannot unmarshal <kind> into field <field> of type []string" for another value
// than an array, ReadString's (naming `field`) for an item that is not a string; the items before
// it stay in *out.
Status ReadStrings(Element value, std::string_view field, std::vector<std::string>* out);

}  // namespace norv::json
