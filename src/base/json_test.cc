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
  EXPECT_TRUE(ReadUint(e["u"], "u", UINT64_MAX, &u).ok());
  EXPECT_EQ(u, 18446744073709551615u);

  struct Case {
    const char* key;
    uint64_t max;
    const char* error;
  };
  const Case cases[] = {
      {"neg", UINT64_MAX, "json: cannot unmarshal number -1 into field f of type uint64"},
      {"frac", UINT64_MAX, "json: cannot unmarshal number 2 into field f of type uint64"},
      {"exp", UINT64_MAX, "json: cannot unmarshal number 1000 into field f of type uint64"},
      {"big", UINT8_MAX, "json: cannot unmarshal number 256 into field f of type uint8"},
      {"s", UINT32_MAX, "json: cannot unmarshal string into field f of type uint32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    uint64_t v = 42;
    EXPECT_ERROR(ReadUint(e[c.key], "f", c.max, &v), c.error);
    EXPECT_EQ(v, 42u);
  }
  uint64_t untouched = 42;
  EXPECT_TRUE(ReadUint(e["n"], "f", UINT64_MAX, &untouched).ok());
  EXPECT_EQ(untouched, 42u);
  int64_t i = 0;
  EXPECT_ERROR(ReadInt(e["u"], "f", &i),
               "json: cannot unmarshal number 18446744073709551615 into field f of type int64");
}

TEST(JsonReaderTest, FieldsInDocumentOrderUntilTheFirstError) {
  Parser p;
  auto doc = p.Parse(R"({"b":1,"A":2,"bad":"x","c":3})");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  std::vector<std::string> seen;
  Status s = ForEachField(*doc, [&](std::string_view key, Element value) -> Status {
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
    EXPECT_ERROR(ForEachField(*e, [](std::string_view, Element) { return Ok(); }),
                 "json: not an object");
    EXPECT_EQ(ValueTypeError(*e, "T").message(),
              std::string("json: cannot unmarshal ") + kind + " into value of type T");
  }
}

TEST(JsonReaderTest, ParsesOnlyTheFirstValue) {
  Parser p;
  EXPECT_TRUE(p.Parse("  {\"a\":\"}\"} {garbage").ok());
  EXPECT_TRUE(p.Parse("[1,[2]]\n").ok());
  EXPECT_FALSE(p.Parse("").ok());
  EXPECT_FALSE(p.Parse("{\"a\":").ok());
  EXPECT_FALSE(p.Parse("{\"a\":\"\xff\"}").ok());  // invalid UTF-8
  EXPECT_TRUE(KeyEquals("TimeUTC", "timeutc"));
  EXPECT_FALSE(KeyEquals("TimeUTC", "time_utc"));
}

}  // namespace
}  // namespace norv::json
