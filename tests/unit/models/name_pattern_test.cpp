// Location name patterns: the names each form gives, the texts that are no
// pattern, counting without expanding, and literal names.
#include "models/name_pattern.hpp"

#include <gtest/gtest.h>

namespace kb::models {
namespace {

// Parses name patterns and checks the names they expand to, the texts Parse refuses, the capped
// count, and that Literal turns a name into a pattern for just that name. Names reports a refused
// pattern as a failure and returns an empty list, so the remaining cases still run.
std::vector<std::string> Names(std::string_view text) {
  auto pattern = NamePattern::Parse(text);
  EXPECT_TRUE(pattern.has_value()) << text;
  return pattern ? pattern->Expand() : std::vector<std::string>{};
}

TEST(NamePatternTest, EachFormExpandsInOrder) {
  struct Case {
    std::string_view pattern;
    std::vector<std::string> names;
  };
  // With several ranges the last one runs fastest. Doubled braces stand for one literal brace, so
  // {{{1-2}}} is a brace, the range 1-2 and a closing brace.
  const Case cases[] = {
      {"", {""}},
      {"Bin", {"Bin"}},
      {"Box {1-3}", {"Box 1", "Box 2", "Box 3"}},
      {"{7-7}", {"7"}},
      {"{9-11}", {"9", "10", "11"}},
      {"{08-10}", {"08", "09", "10"}},
      // A padded bound pads every number to the wider bound.
      {"{1-010}", {"001", "002", "003", "004", "005", "006", "007", "008", "009", "010"}},
      {"{0-2}", {"0", "1", "2"}},
      {"{A-C}", {"A", "B", "C"}},
      {"{y-z}", {"y", "z"}},
      {"Rack {A-B}{1-2}", {"Rack A1", "Rack A2", "Rack B1", "Rack B2"}},
      {"{1-2}-{a-b}", {"1-a", "1-b", "2-a", "2-b"}},
      {"{{}}", {"{}"}},
      {"{{1-3}}", {"{1-3}"}},
      {"a}}{1-2}{{b", {"a}1{b", "a}2{b"}},
      {"{{{1-2}}}", {"{1}", "{2}"}},
      {"Ünïcode {1-2}", {"Ünïcode 1", "Ünïcode 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(c.pattern), c.names) << c.pattern;
}

TEST(NamePatternTest, TextsThatAreNoPatternAreValidationErrors) {
  // In {{1-3} the first two braces are a literal one, which leaves the last brace without a
  // partner. The final bound has 19 digits and is refused although it fits 64 bits; the count test
  // accepts one of 18.
  const std::string_view refused[] = {
      "{3-1}",    "{Z-A}",
      "{b-a}",    "{10-09}",
      "{",        "}",
      "Bin {1-3", "Bin 1-3}",
      "{}",       "{-}",
      "{1}",      "{1-}",
      "{-1}",     "{-1-3}",
      "{1--3}",   "{A-3}",
      "{a-C}",    "{A-c}",
      "{AB-C}",   "{ 1-3}",
      "{1-3 }",   "{1.5-3}",
      "{+1-3}",   "{{1-3}",
      "{1-3}}}}", "{1-1234567890123456789}",
  };
  for (std::string_view text : refused) {
    auto pattern = NamePattern::Parse(text);
    ASSERT_FALSE(pattern.has_value()) << text;
    EXPECT_EQ(pattern.error().kind, ErrorKind::Validation) << text;
  }
}

TEST(NamePatternTest, CountMultipliesRangesAndStopsAtTheCap) {
  struct Case {
    std::string_view pattern;
    std::uint64_t cap;
    std::uint64_t count;
  };
  // 4 numbers times 3 letters are 12 names. Caps 12 and 11 return the cap itself, so a result
  // equal to the cap can mean exactly that many or more.
  const Case cases[] = {
      {"Bin", 10, 1},
      {"{1-4}{A-C}", 100, 12},
      {"{1-4}{A-C}", 12, 12},
      {"{1-4}{A-C}", 11, 11},
      // Far past any cap, and past what 64 bits hold when multiplied.
      {"{1-999999999999999999}", 10'001, 10'001},
      {"{1-999999999}{1-999999999}{1-999999999}", 10'001, 10'001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamePattern::Parse(c.pattern)->Count(c.cap), c.count) << c.pattern;
  }
}

TEST(NamePatternTest, ALiteralGivesExactlyItsName) {
  // Without escaping, {1-3} would expand to three names and a lone brace would not parse at all.
  for (std::string_view name : {"Bin", "", "{1-3}", "}{", "a{{b}}c", "{", "}"}) {
    const std::string literal = NamePattern::Literal(name);
    EXPECT_EQ(Names(literal), std::vector<std::string>{std::string(name)}) << name;
  }
}

}  // namespace
}  // namespace kb::models
