// The .env parser: comments, separators, export, quoting, escapes, expansion
// and the failures that make the whole file count for nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/dotenv.hpp"

namespace kb::config {

// Readable failures: key=[value].
void PrintTo(const EnvVariable& v, std::ostream* out) { *out << v.key << "=[" << v.value << "]"; }

namespace {

struct ParseCase {
  // Also the suffix of the generated test's name, so it must be unique and made of letters, digits
  // or underscores, as GoogleTest requires.
  const char* name;
  std::string text;
  std::vector<EnvVariable> expected;  // ignored when fails
  bool fails = false;
};

// The rows fix the order of the steps. Spaces around a value are trimmed but tabs stay, so a tab
// before a quote leaves the quotes in the value. Double-quoted text behaves as if unescaped first
// and expanded second: two backslashes before $A become one, which then shields the dollar, giving
// a literal $A. For length, "A=" with 65533 more bytes makes 65535 and passes, while 65536 fails,
// even when the last byte is a carriage return that would be dropped. Expansion to 65534 bytes
// passes, and 2 * 32768 = 65536 fails.
const ParseCase kCases[] = {
    {"Plain", "A=1", {{"A", "1"}}},
    {"ColonSeparator", "A: 1", {{"A", "1"}}},
    {"ColonBeforeEquals", "A:b=c", {{"A", "b=c"}}},
    {"EqualsBeforeColon", "A=C:\\dir", {{"A", "C:\\dir"}}},
    {"ValueHoldsEquals", "A=b=c", {{"A", "b=c"}}},
    {"SpacesAroundKeyAndValue", "  A  =   spaced value   ", {{"A", "spaced value"}}},
    {"TabsAroundValueKept", "\tA\t=\t'x'\t", {{"A", "\t'x'\t"}}},
    {"ExportWord", "export  KEY = value", {{"KEY", "value"}}},
    {"ExportWithoutSpaceIsPartOfKey", "exportKEY=1", {{"exportKEY", "1"}}},
    {"ExportAloneIsTheKey", "export=1", {{"export", "1"}}},
    {"ExportQuotedHash",
     "export KEY = \"value # with hash\" # note",
     {{"KEY", "value # with hash"}}},
    {"BlankAndCommentLinesSkipped", "# top\n\n   \n\t# indented\nA=1\n", {{"A", "1"}}},
    {"InlineComment", "A=value # comment", {{"A", "value"}}},
    {"HashWithoutSpace", "A=abc#def", {{"A", "abc"}}},
    {"HashInSingleQuotes", "A='a#b' # c", {{"A", "a#b"}}},
    {"QuoteInsideCommentReopens", "A=b # c \"d # e\" f", {{"A", "b # c \"d # e\" f"}}},
    {"UnclosedQuoteKeepsRest", "A=\"x # y # z", {{"A", "\"x # y # z"}}},
    {"SingleQuotesLiteral", "B=2\nA='x\\ny $B ${B}'", {{"B", "2"}, {"A", "x\\ny $B ${B}"}}},
    {"DoubleQuoteEscapes", "A=\"l1\\nl2\\r\\t\\\\\\\"q\\\"\"", {{"A", "l1\nl2\rt\\\"q\""}}},
    {"DoubleQuoteTrailingBackslash", "A=\"x\\\"", {{"A", "x\\"}}},
    {"UnquotedBackslashKept", "A=a\\nb", {{"A", "a\\nb"}}},
    {"EmptyValue", "A=", {{"A", ""}}},
    {"EmptyQuotes", "A=\"\"\nB=''", {{"A", ""}, {"B", ""}}},
    {"OneCharValueUnchanged", "A=\"\nB=$", {{"A", "\""}, {"B", "$"}}},
    {"MismatchedQuotesStay", "A=\"abc'", {{"A", "\"abc'"}}},
    {"InnerSpacesOfQuotesKept", "A=\"  x  \"", {{"A", "  x  "}}},
    {"ExpandBareAndBraced", "A=1\nB=$A-${A}x", {{"A", "1"}, {"B", "1-1x"}}},
    {"ExpandInDoubleQuotes", "A=x\nB=\"<$A>\"", {{"A", "x"}, {"B", "<x>"}}},
    {"ExpandNameStopsAtOtherChars", "A_1=v\nB=$A_1.$A_1b", {{"A_1", "v"}, {"B", "v.vb"}}},
    {"UnknownNameIsEmpty", "B=[$NOPE]", {{"B", "[]"}}},
    {"EnvironmentNotConsulted", "B=$PATH", {{"B", ""}}},
    {"OnlyEarlierLines", "B=$A\nA=1", {{"B", ""}, {"A", "1"}}},
    {"LatestEarlierValue", "A=1\nA=2\nB=$A", {{"A", "1"}, {"A", "2"}, {"B", "2"}}},
    {"ExpandedValueIsReused", "A=1\nB=$A$A\nC=$B", {{"A", "1"}, {"B", "11"}, {"C", "11"}}},
    {"EscapedDollarUnquoted", "A=1\nB=\\$A", {{"A", "1"}, {"B", "$A"}}},
    {"EscapedDollarQuoted", "A=1\nB=\"\\$A \\${A}\"", {{"A", "1"}, {"B", "$A ${A}"}}},
    {"EscapedBackslashThenDollar", "A=1\nB=\"\\\\$A\"", {{"A", "1"}, {"B", "$A"}}},
    {"LowercaseNameNotExpanded", "a=1\nB=$a", {{"a", "1"}, {"B", "$a"}}},
    {"LoneDollar", "B=$ 5", {{"B", "$ 5"}}},
    {"UnclosedBrace", "A=1\nB=${A", {{"A", "1"}, {"B", "${A"}}},
    {"CarriageReturnsDropped", "A=1\r\nB=\"2\"\r\n", {{"A", "1"}, {"B", "2"}}},
    {"LastLineWithoutFeed", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
    {"EmptyText", "", {}},
    {"NoSeparatorFailsWholeFile", "A=1\nJUSTTEXT\nB=2", {}, true},
    {"LongestLineAccepted", "A=" + std::string(65533, 'x'), {{"A", std::string(65533, 'x')}}},
    {"LineTooLong", "A=1\nB=" + std::string(65534, 'x') + "\n", {}, true},
    {"CarriageReturnCountsTowardsLength", "B=" + std::string(65533, 'x') + "\r\n", {}, true},
    // Expansion may not build a value longer than a line may be: a short
    // file must not be able to grow without bound.
    {"LongestExpansionAccepted", "A=" + std::string(32767, 'x') + "\nB=$A$A",
     {{"A", std::string(32767, 'x')}, {"B", std::string(65534, 'x')}}},
    {"ExpansionTooLong", "A=" + std::string(32768, 'x') + "\nB=\"${A}$A\"", {}, true},
    {"ExpansionBombFails",
     "A=xxxxxxxxxxxxxxxx\n" + [] {
       std::string lines;
       // Each line redefines A as a hundred copies of its latest value, so 16 bytes grow to 1600
       // and then to 160000, already past the limit on the second of the three lines. The source
       // lines themselves stay near 200 bytes, so the line length check alone would not stop this.
       for (int i = 0; i < 3; ++i) {
         lines += "A=";
         for (int j = 0; j < 100; ++j) lines += "$A";
         lines += '\n';
       }
       return lines;
     }(),
     {}, true},
};

// The case's name in the test output instead of its raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

// The fixture holds no state of its own and serves to bind the parameter type.
class ParseDotEnvTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseDotEnvTest, Parses) {
  const ParseCase& c = GetParam();
  auto parsed = ParseDotEnv(c.text);
  // A failing row checks that there is no result, not what the message says, and its expected list
  // is not looked at.
  if (c.fails) {
    EXPECT_FALSE(parsed.has_value());
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  // Comparing whole lists checks order and repeats too: a key given twice has to come back as two
  // entries, the earlier one first.
  EXPECT_EQ(*parsed, c.expected);
}

// The generator takes the row's name as suffix, so a row can be run alone, for example as
// Rules/ParseDotEnvTest.Parses/Plain.
INSTANTIATE_TEST_SUITE_P(Rules, ParseDotEnvTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kb::config
