// Free-form JSON: sorted compact writing, reading with doubles, and the
// optional-object decoding stores use.
#include "json/free_form.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace kb::json {
namespace {

// Passes JSON text through the readers and the writer and compares the compact, key-sorted result.
// A read failure is turned into text as well, so success and failure can be checked with the same
// comparison. The readers differ in strictness: one demands a single value and nothing else, one
// stops after the first value, and one accepts just an object or null. Generated nesting then
// checks that all three hold to a depth limit.
std::string RoundTrip(std::string_view text) {
  auto value = ReadValue(text);
  if (!value) return "error: " + value.error().message;
  std::string out;
  AppendValue(out, *value);
  return out;
}

TEST(FreeFormTest, ReadsAndWritesSortedWithShortestNumbers) {
  struct Case {
    std::string_view input;
    // Numbers pass through double, so 18446744073709551615 comes back as 18446744073709552000 and
    // 1e-400 underflows to 0. For a repeated key the last value wins.
    std::string_view written;
  };
  const Case cases[] = {
      {R"({"z": 1.50, "a": {"y": [3, {"d": 1, "c": 2}], "b": null}})",
       R"({"a":{"b":null,"y":[3,{"c":2,"d":1}]},"z":1.5})"},
      {R"({"lng": 13.404954, "lat": 52.520008})", R"({"lat":52.520008,"lng":13.404954})"},
      {R"({"big": 123456789012345678, "neg": -0, "e": 1E2, "tiny": 1e-7})",
       R"({"big":123456789012345680,"e":100,"neg":-0,"tiny":1e-7})"},
      {R"({"huge": 18446744073709551616, "u": 18446744073709551615, "under": 1e-400})",
       R"({"huge":18446744073709552000,"u":18446744073709552000,"under":0})"},
      {R"({"k": 1, "k": 2})", R"({"k":2})"},
      {R"({"B": true, "a": false, "\u00e9": "<&>"})",
       "{\"B\":true,\"a\":false,\"\xC3\xA9\":\"\\u003c\\u0026\\u003e\"}"},
      {"{\"bad\": \"a\xFF"
       "b\"}",
       "{\"bad\":\"a\xEF\xBF\xBD"
       "b\"}"},  // kept as U+FFFD
      {R"( [1, "x", {}] )", R"([1,"x",{}])"},
      {"1e21", "1e+21"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundTrip(c.input), c.written) << c.input;
}

TEST(FreeFormTest, ReadValueRefuses) {
  // Overflow is refused, unlike underflow: 1e400 fails here although 1e-400 reads as 0.
  const std::string_view inputs[] = {
      "", "  ", "{", R"({"a":1} x)", "[1,]", "{'a':1}", "1e400", "-1e400", "nul", "{\"a\":01}",
  };
  for (std::string_view input : inputs) EXPECT_FALSE(ReadValue(input)) << input;
}

TEST(FreeFormTest, ReadFirstValueIgnoresWhatFollows) {
  auto value = ReadFirstValue(" {\"a\": 1} trailing {");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->at("a").as_double(), 1.0);
  // The first value ends where its own syntax ends, with no separator needed, so "123garbage"
  // reads as a number.
  for (std::string_view text : {"123garbage", "truex", "[1]]", "null,", "\"s\"\"t\""}) {
    EXPECT_TRUE(ReadFirstValue(text)) << text;
  }
  // Ignoring what follows does not excuse an unfinished first value, nor the lack of one.
  EXPECT_FALSE(ReadFirstValue("{\"a\": 1"));
  EXPECT_FALSE(ReadFirstValue(" \n"));
}

// Puts all openers before all closers, so three levels of brackets give [[[]]].
std::string Nested(std::size_t levels, char open, char close) {
  std::string text(levels, open);
  text.append(levels, close);
  return text;
}

// Arrays and objects count alike; one level past the bound fails as a whole
// instead of building a value a recursive walk could not finish.
TEST(FreeFormTest, NestingIsBoundedAtMaxDepth) {
  const std::string arrays = Nested(kMaxDepth, '[', ']');
  EXPECT_EQ(RoundTrip(arrays), arrays);
  EXPECT_EQ(RoundTrip(Nested(kMaxDepth + 1, '[', ']')), "error: JSON nested too deeply");

  std::string objects = "{}";
  // The starting {} is already one level, so the loop begins at 1 and stops with exactly kMaxDepth
  // levels. The next check adds one more.
  for (std::size_t level = 1; level < kMaxDepth; ++level) objects = "{\"a\":" + objects + "}";
  EXPECT_TRUE(DecodeOptionalObject(objects));
  auto deeper = DecodeOptionalObject("{\"a\":" + objects + "}");
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().message, "JSON nested too deeply");

  EXPECT_FALSE(ReadFirstValue(Nested(10'000, '[', ']')));
}

TEST(FreeFormTest, EncodeObject) {
  boost::json::object o;
  o["y"] = 2;  // stored as an integer, written as a double would be
  o["x"] = boost::json::object{{"b", 0.5}, {"a", "\xE2\x80\xA8"}};
  // Keys are sorted at both levels, not just the outer one, and U+2028 is written as an escape.
  EXPECT_EQ(EncodeObject(o), R"({"x":{"a":"\u2028","b":0.5},"y":2})");
  EXPECT_EQ(EncodeObject({}), "{}");
}

TEST(FreeFormTest, DecodeOptionalObject) {
  auto object = DecodeOptionalObject(R"( {"b": 2, "a": [1.0]} )");
  ASSERT_TRUE(object);
  // There are two layers: the outer result says whether decoding worked, the inner optional
  // whether there was an object. JSON null succeeds with an empty inner value.
  ASSERT_TRUE(object->has_value());
  EXPECT_TRUE((**object).at("b").is_double());
  EXPECT_EQ(EncodeObject(**object), R"({"a":[1],"b":2})");

  auto null = DecodeOptionalObject("null");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->has_value());

  // Valid JSON of another type fails just like broken text, and so does a second value after the
  // object.
  for (std::string_view bad : {"[1]", "\"text\"", "3", "true", "", "{", "{} {}"}) {
    auto result = DecodeOptionalObject(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_FALSE(result.error().message.empty());
  }
}

}  // namespace
}  // namespace kb::json
