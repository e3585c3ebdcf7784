// The CSV field writer: which fields are quoted, and how.
#include "csv/writer.hpp"

#include <gtest/gtest.h>

namespace kb::csv {
namespace {

TEST(CsvWriterTest, FieldsQuotedOnlyWhenTheyCouldBeMisread) {
  struct Case {
    std::string_view text;
    std::string_view field;
  };
  // A comma, quote, CR, LF, or a space at either end forces quotes, and inner quotes are doubled;
  // an inner space, a tab and UTF-8 bytes do not.
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"inner space", "inner space"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"crlf\r\n", "\"crlf\r\n\""},
      {" leading", "\" leading\""},
      {"trailing ", "\"trailing \""},
      {" ", "\" \""},
      {"tab\tinside", "tab\tinside"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"{\"a\":1,\"b\":[2]}", "\"{\"\"a\"\":1,\"\"b\"\":[2]}\""},
  };
  for (const auto& c : cases) {
    // Starting with text already in place shows that the field is added after it and that no
    // separator is written by AppendField.
    std::string out = "x,";
    AppendField(out, c.text);
    EXPECT_EQ(out, "x," + std::string(c.field)) << c.text;
  }
}

}  // namespace
}  // namespace kb::csv
