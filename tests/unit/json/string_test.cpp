// JSON string literals: the escapes the API writes, and the room they take.
#include "json/string.hpp"

#include <gtest/gtest.h>

namespace kb::json {
namespace {

TEST(AppendStringTest, Escapes) {
  struct Case {
    std::string_view input;
    std::string_view written;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       R"("a\u2028b\u2029c")"},
      {"\xFF", R"("\ufffd")"},
      {"a\xC3", R"("a\ufffd")"},                              // truncated sequence
      {"\xE2\x82x", R"("\ufffd\ufffdx")"},                    // each stray byte replaced
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80z", R"("\ufffdz")"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendString(out, c.input);
    EXPECT_EQ(out, c.written) << c.input;
    // Writers that fill their own buffer size it by the bound.
    EXPECT_EQ(StringBound(c.input), c.written.size()) << c.input;
  }
}

TEST(AppendStringTest, AppendsToWhatIsThere) {
  std::string out = "{\"k\":";
  AppendString(out, "v<");
  EXPECT_EQ(out, R"({"k":"v\u003c")");
}

}  // namespace
}  // namespace kb::json
