// JSON for the wire and the data files: a compact writer that escapes like the records' JSON form,
// and helpers for reading records over simdjson (keys matched without regard to case, unknown keys
// ignored, null read as empty, integers exact to 64 bits and never wrapped).
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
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

}  // namespace norv::json
