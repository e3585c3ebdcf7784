// The service loggers' text lines: the plain key=value shape with its quoting
// rules, the coloured terminal shape, and the shape decided once per logger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_zone.hpp"
#include "logger/entry_forms.hpp"
#include "logger/output.hpp"

namespace kb::logger {
namespace {

using test_support::kSomeInstant;
using test_support::LocalZone;

TEST(TextValue, BareOrQuotedWithEscapes) {
  const struct {
    // A std::string rather than a C string, so that a value can hold a NUL: that row passes its
    // length of 8, because the one-argument constructor would stop after "nul".
    std::string value;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"abcXYZ019", "abcXYZ019"},
      {"a-b.c/d@e^f_g+h", "a-b.c/d@e^f_g+h"},
      {"two words", R"("two words")"},
      {"a=b", R"("a=b")"},
      {"a:b", R"("a:b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"l1\nl2\tx\ry", R"("l1\nl2\tx\ry")"},
      {std::string("nul\0bel\a", 8), R"("nul\x00bel\x07")"},
      {"del\x7f", R"("del\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"smile \xf0\x9f\x98\x80", "\"smile \xf0\x9f\x98\x80\""},
      {"bad\xff", R"("bad\xff")"},
      {"cut\xe2\x82", R"("cut\xe2\x82")"},
      {"c1\xc2\x85", R"("c1\u0085")"},
      {"nbsp\xc2\xa0", R"("nbsp\u00a0")"},
      {"zw\xe2\x80\x8b", R"("zw\u200b")"},
      {"ls\xe2\x80\xa8", R"("ls\u2028")"},
      {"bom\xef\xbb\xbf", R"("bom\ufeff")"},
      {"tag\xf3\xa0\x80\x81", R"("tag\U000e0001")"},
  };
  for (const auto& c : cases) {
    // A fresh string per case, because AppendTextValue adds to what is already there.
    std::string out;
    AppendTextValue(out, c.value);
    EXPECT_EQ(out, c.expected) << c.value;
  }
}

// A plain entry ends in exactly one newline. A newline inside the message is kept as the two
// characters \n within quotes, so the entry stays on one line. An empty message drops the msg key
// altogether, as the Fatal row shows.
TEST(PlainEntry, TimeLevelMessage) {
  // The expected times end in Z, so the zone must be UTC whatever the machine is set to. The
  // object must stay alive until the last entry is formatted.
  LocalZone zone("UTC0");
  const struct {
    Level level;
    const char* message;
    const char* expected;
  } cases[] = {
      {Level::Info, "Creating item with ID: 123e4567-e89b-12d3-a456-426614174000",
       "time=\"2024-03-05T07:08:09Z\" level=info msg=\"Creating item with ID: "
       "123e4567-e89b-12d3-a456-426614174000\"\n"},
      {Level::Error, "boom", "time=\"2024-03-05T07:08:09Z\" level=error msg=boom\n"},
      {Level::Warning, "x y\n", "time=\"2024-03-05T07:08:09Z\" level=warning msg=\"x y\\n\"\n"},
      {Level::Fatal, "", "time=\"2024-03-05T07:08:09Z\" level=fatal\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendPlainEntry(out, c.level, c.message, kSomeInstant);
    EXPECT_EQ(out, c.expected);
  }
}

// The count is the number of spaces added, not the final width. The text is taken by value, so the
// caller's string stays unchanged.
std::string Padded(std::string text, std::size_t spaces) { return text.append(spaces, ' '); }

// The message is padded to 44 characters, then a space and the newline follow: "hello" has 5, so
// 39 spaces are added. Characters count, not bytes: "café" is 5 bytes but gets 40 spaces. A longer
// message is not cut. One trailing newline is dropped before padding, so "two\n\n" keeps one,
// which counts as a character (4 + 40).
TEST(TerminalEntry, ColourLabelSecondsAndPaddedMessage) {
  const std::string forty_four(44, 'm');
  const struct {
    Level level;
    std::string message;
    // Printed with at least four digits, zero-filled: 5 gives [0005], while 12345 keeps all five
    // digits.
    std::int64_t seconds;
    std::string expected;
  } cases[] = {
      {Level::Info, "hello", 5, "\x1b[36mINFO\x1b[0m[0005] " + Padded("hello", 39) + " \n"},
      {Level::Warning, "w", 0, "\x1b[33mWARN\x1b[0m[0000] " + Padded("w", 43) + " \n"},
      {Level::Error, "e", 12345, "\x1b[31mERRO\x1b[0m[12345] " + Padded("e", 43) + " \n"},
      {Level::Fatal, "f", 1, "\x1b[31mFATA\x1b[0m[0001] " + Padded("f", 43) + " \n"},
      {Level::Debug, "d", 1, "\x1b[37mDEBU\x1b[0m[0001] " + Padded("d", 43) + " \n"},
      {Level::Info, "one feed dropped\n", 2,
       "\x1b[36mINFO\x1b[0m[0002] " + Padded("one feed dropped", 28) + " \n"},
      {Level::Info, "two\n\n", 2, "\x1b[36mINFO\x1b[0m[0002] " + Padded("two\n", 40) + " \n"},
      {Level::Info, forty_four, 3, "\x1b[36mINFO\x1b[0m[0003] " + forty_four + " \n"},
      {Level::Info, forty_four + "more", 3, "\x1b[36mINFO\x1b[0m[0003] " + forty_four + "more \n"},
      {Level::Info, "caf\xc3\xa9", 3,
       "\x1b[36mINFO\x1b[0m[0003] " + Padded("caf\xc3\xa9", 40) + " \n"},
      {Level::Info, "", 3, "\x1b[36mINFO\x1b[0m[0003] " + Padded("", 44) + " \n"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendTerminalEntry(out, c.level, c.message, c.seconds);
    EXPECT_EQ(out, c.expected) << c.message;
  }
}

// The first answer picks the shape and each further answer would be the opposite one, so a logger
// that asked again at the second entry would fail on both the count and the text. Both starting
// answers are tried.
TEST(TextLogger, ShapeIsDecidedOnceAtTheFirstEntry) {
  LocalZone zone("UTC0");
  for (const bool terminal_first : {true, false}) {
    // The callbacks capture asked and writes by reference, so both are declared before the logger
    // that holds the callbacks.
    int asked = 0;
    std::vector<std::string> writes;
    auto log = NewTextLogger(Output{
        .write = [&](std::string_view line) { writes.emplace_back(line); },
        .now = [] { return kSomeInstant; },
        .seconds_since_start = [] { return std::int64_t{7}; },
        .is_terminal = [&] { return ++asked == 1 ? terminal_first : !terminal_first; },
    });
    // Building the logger does not ask yet; the question waits for the first entry.
    EXPECT_EQ(asked, 0);
    log->Info("first");
    // The error's text is joined straight to the message, giving 34 characters, hence the 10
    // spaces of padding in the terminal shape.
    log->Error("Failed to get item: ", kb::Error::Plain("item not found"));
    EXPECT_EQ(asked, 1);
    const std::vector<std::string> expected =
        terminal_first
            ? std::vector<std::string>{"\x1b[36mINFO\x1b[0m[0007] " + Padded("first", 39) + " \n",
                                       "\x1b[31mERRO\x1b[0m[0007] " +
                                           Padded("Failed to get item: item not found", 10) + " \n"}
            : std::vector<std::string>{
                  "time=\"2024-03-05T07:08:09Z\" level=info msg=first\n",
                  "time=\"2024-03-05T07:08:09Z\" level=error msg=\"Failed to get item: item not "
                  "found\"\n"};
    EXPECT_EQ(writes, expected);
  }
}

}  // namespace
}  // namespace kb::logger
