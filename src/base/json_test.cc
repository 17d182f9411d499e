/*
 * Checks the JSON writer against one exact output text and the readers against exact error
 * messages. The reader tests parse short literals and look at three things together: the status,
 * the wording of the error, and what the output or the list of visited keys holds afterwards,
 * since callers can see how far a failed read got. One Parser often serves several texts in a
 * test, so each element is used up before the next Parse. DecodeTwoFields stands in for a record
 * decoder and records the keys that reached its callback.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/expect_error.h"

namespace norv::json {
namespace {

TEST(JsonWriterTest, CompactOrderedAndEscaped) {
  Writer w;
  w.BeginObject()
      .Key("z")
      .Uint(18446744073709551615u)
      .Key("a")
      .Int(-9223372036854775807 - 1)
      .Key("list")
      .BeginArray()
      .Bool(true)
      .Null()
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .EndArray()
      .Key("s")
      .String("q\"b\\n\n\r\t\x01<>&\u2028\u2029é\xff")
      .EndObject();
  EXPECT_EQ(w.str(),
            R"({"z":18446744073709551615,"a":-9223372036854775808,"list":[true,null,{},[]],)"
            R"("s":"q\"b\\n\n\r\t\u0001\u003c\u003e\u0026\u2028\u2029é\ufffd"})");
}

TEST(JsonReaderTest, FieldReadersRefuseWithoutWrapping) {
  Parser p;
  auto doc = p.Parse(
      R"({"u":18446744073709551615,"neg":-1,"frac":2.0,"exp":1e3,"big":256,"s":"x","n":null})");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  Element e = *doc;
  uint64_t u = 0;
  // The largest uint64 would lose its last digits if it went through a double, so this shows that
  // the value stays exact.
  EXPECT_TRUE(ReadUint(e["u"], "u", UINT64_MAX, &u).ok());
  EXPECT_EQ(u, 18446744073709551615u);

  struct Case {
    const char* key;
    uint64_t max;
    const char* error;
  };
  // One case for each way to fail: sign, fraction, exponent, range and kind. The messages show the
  // number as parsed, not as written, so 2.0 appears as 2 and 1e3 as 1000.
  const Case cases[] = {
      {"neg", UINT64_MAX, "json: cannot unmarshal number -1 into field f of type uint64"},
      {"frac", UINT64_MAX, "json: cannot unmarshal number 2 into field f of type uint64"},
      {"exp", UINT64_MAX, "json: cannot unmarshal number 1000 into field f of type uint64"},
      {"big", UINT8_MAX, "json: cannot unmarshal number 256 into field f of type uint8"},
      {"s", UINT32_MAX, "json: cannot unmarshal string into field f of type uint32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // 42 is a marker: it has to survive, which shows that a refused value is not written, not even
    // cut down to the width.
    uint64_t v = 42;
    EXPECT_ERROR(ReadUint(e[c.key], "f", c.max, &v), c.error);
    EXPECT_EQ(v, 42u);
  }
  uint64_t untouched = 42;
  // Null succeeds without writing, so the caller's initial value stands.
  EXPECT_TRUE(ReadUint(e["n"], "f", UINT64_MAX, &untouched).ok());
  EXPECT_EQ(untouched, 42u);
  int64_t i = 0;
  // This value is one that simdjson holds as uint64; read as int64 it has to be refused rather
  // than turn into -1.
  EXPECT_ERROR(ReadInt(e["u"], "f", &i),
               "json: cannot unmarshal number 18446744073709551615 into field f of type int64");
}

TEST(JsonReaderTest, FieldsInDocumentOrderUntilTheFirstError) {
  Parser p;
  auto doc = p.Parse(R"({"b":1,"A":2,"bad":"x","c":3})");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  std::vector<std::string> seen;
  Status s = ForEachField(*doc, [&](std::string_view key, Element value) -> Status {
    // Recorded before the value is read, so the failing key "bad" is in the list, and "c" is
    // missing because the walk stopped there.
    seen.emplace_back(key);
    uint64_t v = 0;
    return ReadUint(value, key, UINT64_MAX, &v);
  });
  EXPECT_ERROR(s, "json: cannot unmarshal string into field bad of type uint64");
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "A", "bad"}));  // keys as written

  // Whole values of the wrong type name their kind only.
  const std::pair<const char*, const char*> values[] = {
      {"[]", "array"}, {R"("s")", "string"}, {"true", "bool"}, {"-1.5", "number"}};
  for (const auto& [text, kind] : values) {
    auto e = p.Parse(text);
    ASSERT_TRUE(e.ok()) << text;
    // The callback would accept anything, so the error can only come from the check that the
    // element is an object.
    EXPECT_ERROR(ForEachField(*e, [](std::string_view, Element) { return Ok(); }),
                 "json: not an object");
    EXPECT_EQ(ValueTypeError(*e, "T").message(),
              std::string("json: cannot unmarshal ") + kind + " into value of type T");
  }
}

// A record of two fields read through DecodeObject; "seen" lists the keys as they came.
struct Decoded {
  Status status = Ok();
  std::string seen;
};

// Matches keys without regard to case and returns Ok for unknown ones, which is how "N" is read
// and "x" with its array is passed over. The key is noted before its value is read, so seen
// includes a key whose value fails.
Decoded DecodeTwoFields(std::string_view text, ObjectRules rules) {
  Decoded d;
  uint64_t n = 0;
  std::string s;
  d.status = DecodeObject(text, "rec", rules, [&](std::string_view key, Element v) -> Status {
    d.seen += std::string(key) + ";";
    if (KeyEquals(key, "n")) return ReadUint(v, "rec.n", UINT64_MAX, &n);
    if (KeyEquals(key, "s")) return ReadString(v, "rec.s", &s);
    return Ok();
  });
  return d;
}

TEST(JsonDecodeObjectTest, NullAndOtherKindsAsTheRulesSay) {
  // The set named value only changes the wording of a refusal; null_is_empty keeps its default of
  // true there, so a null document still decodes.
  const ObjectRules null_empty{}, refused{.null_is_empty = false}, value{.value_error = true};
  struct Case {
    const char* text;
    ObjectRules rules;
    const char* error;  // nullptr: decodes
    const char* seen;
  };
  // The first text shows that what follows the closing brace is ignored. In the case with two bad
  // fields only the first is reported: "s" is never reached, so seen stops at "n;".
  const Case cases[] = {
      {R"({"N":1,"x":[],"s":"a"} trailing)", null_empty, nullptr, "N;x;s;"},
      {"{}", refused, nullptr, ""},
      {" null", null_empty, nullptr, ""},
      {"null", value, nullptr, ""},
      {"null", refused, "json: cannot unmarshal null into field rec of type object", ""},
      {"[1]", null_empty, "json: cannot unmarshal array into field rec of type object", ""},
      {"7", refused, "json: cannot unmarshal number 7 into field rec of type object", ""},
      {R"("x")", value, "json: cannot unmarshal string into value of type rec", ""},
      {"true", value, "json: cannot unmarshal bool into value of type rec", ""},
      {R"({"n":"1","s":2})", null_empty,
       "json: cannot unmarshal string into field rec.n of type uint64", "n;"},
      {"", null_empty, "unexpected end of JSON input", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Decoded d = DecodeTwoFields(c.text, c.rules);
    if (c.error == nullptr) {
      EXPECT_TRUE(d.status.ok()) << d.status.error().message();
    } else {
      EXPECT_ERROR(d.status, c.error);
    }
    EXPECT_EQ(d.seen, c.seen);
  }
}

TEST(JsonArrayTest, StringsAndItems) {
  Parser p;
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {R"(["a","",null,"d"])", nullptr, {"a", "", "", "d"}},
      {"[]", nullptr, {}},
      {"null", nullptr, {}},
      {R"({"a":1})", "json: cannot unmarshal object into field f of type []string", {}},
      {R"("a")", "json: cannot unmarshal string into field f of type []string", {}},
      {R"(["a",1,"c"])", "json: cannot unmarshal number 1 into field f of type string", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = p.Parse(c.text);
    ASSERT_TRUE(doc.ok());
    // Filled beforehand to show that the old content goes in each case, also when the value is
    // refused. A bad item keeps the items before it, hence {"a"} in the last case.
    std::vector<std::string> got = {"old"};
    Status s = ReadStrings(*doc, "f", &got);
    if (c.error == nullptr) {
      EXPECT_TRUE(s.ok()) << s.error().message();
    } else {
      EXPECT_ERROR(s, c.error);
    }
    EXPECT_EQ(got, c.want);
  }

  // Items in order up to the first error, under the caller's type name.
  auto doc = p.Parse("[1,2,3]");
  ASSERT_TRUE(doc.ok());
  std::vector<uint64_t> items;
  Status s = ForEachItem(*doc, "f", "[]T", [&](Element item) -> Status {
    // emplace_back adds a 0 before ReadUint runs, so the refused 3 leaves that 0 as the third
    // item. The limit of 2 matches no fixed width, which is why the message says "uint".
    NORV_RETURN_IF_ERROR(ReadUint(item, "f", 2, &items.emplace_back()));
    return Ok();
  });
  EXPECT_ERROR(s, "json: cannot unmarshal number 3 into field f of type uint");
  EXPECT_EQ(items, (std::vector<uint64_t>{1, 2, 0}));
  auto object = p.Parse("{}");
  ASSERT_TRUE(object.ok());
  EXPECT_ERROR(ForEachItem(*object, "f", "[]T", [](Element) { return Ok(); }),
               "json: cannot unmarshal object into field f of type []T");
}

TEST(JsonReaderTest, ParsesOnlyTheFirstValue) {
  Parser p;
  // The brace inside the string must not end the object; the cut falls after the real one, so the
  // unfinished text behind it does no harm.
  EXPECT_TRUE(p.Parse("  {\"a\":\"}\"} {garbage").ok());
  EXPECT_TRUE(p.Parse("[1,[2]]\n").ok());
  EXPECT_FALSE(p.Parse("").ok());
  // With no closing brace to be found the whole text goes to the parser, which reports the error.
  EXPECT_FALSE(p.Parse("{\"a\":").ok());
  EXPECT_FALSE(p.Parse("{\"a\":\"\xff\"}").ok());  // invalid UTF-8
  EXPECT_TRUE(KeyEquals("TimeUTC", "timeutc"));
  // Only letter case is folded; an extra underscore makes a different key.
  EXPECT_FALSE(KeyEquals("TimeUTC", "time_utc"));
}

}  // namespace
}  // namespace norv::json
