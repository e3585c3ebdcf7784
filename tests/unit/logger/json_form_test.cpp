// The process logger's JSON lines: exactly level, msg and time in that order,
// API string escaping, local RFC 3339 time with Z or the offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_zone.hpp"
#include "logger/entry_forms.hpp"
#include "logger/local_time.hpp"
#include "logger/output.hpp"

namespace kb::logger {
namespace {

using test_support::kSomeInstant;
using test_support::LocalZone;

// Fixes both the time zone and the instant so that timestamps and complete log lines can be
// compared as exact text. The time format is checked alone first, then inside a JSON entry, and
// last through a logger whose output and clock are replaced by lambdas. The zone must be set
// before anything is formatted, because the time is written as local time.
TEST(LocalTime, WholeSecondsWithZOrOffset) {
  const struct {
    // The sign in a POSIX zone string is reversed: EET-2 lies two hours east and prints +02:00.
    // NST+3:30 lies west, so 07:08:09 becomes 03:38:09-03:30.
    const char* tz;
    const char* expected;
  } cases[] = {
      {"UTC0", "2024-03-05T07:08:09Z"},
      {"EET-2", "2024-03-05T09:08:09+02:00"},
      {"NST+3:30", "2024-03-05T03:38:09-03:30"},
      {"XYZ-14", "2024-03-05T21:08:09+14:00"},
  };
  for (const auto& c : cases) {
    LocalZone zone(c.tz);
    std::string out;
    AppendLocalTime(out, kSomeInstant);
    EXPECT_EQ(out, c.expected) << c.tz;
  }
}

TEST(JsonEntry, MembersInOrderWithApiEscaping) {
  LocalZone zone("UTC0");
  const struct {
    Level level;
    const char* message;
    const char* expected;
  } cases[] = {
      {Level::Info, "Starting HTTP server on 8080",
       R"({"level":"info","msg":"Starting HTTP server on 8080","time":"2024-03-05T07:08:09Z"})"
       "\n"},
      {Level::Fatal, "a <b> & \"c\"\n\\",
       R"({"level":"fatal","msg":"a \u003cb\u003e \u0026 \"c\"\n\\","time":"2024-03-05T07:08:09Z"})"
       "\n"},
      {Level::Warning, "",
       R"({"level":"warning","msg":"","time":"2024-03-05T07:08:09Z"})"
       "\n"},
      {Level::Error, "x",
       R"({"level":"error","msg":"x","time":"2024-03-05T07:08:09Z"})"
       "\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonEntry(out, c.level, c.message, kSomeInstant);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(JsonLogger, OneWritePerEntry) {
  LocalZone zone("EET-2");
  // The write lambda holds a reference to this vector, so it is declared before the logger and
  // outlives it.
  std::vector<std::string> writes;
  auto log = NewJsonLogger(Output{
      .write = [&](std::string_view line) { writes.emplace_back(line); },
      .now = [] { return kSomeInstant; },
      .seconds_since_start = [] { return std::int64_t{0}; },
      .is_terminal = [] { return true; },
  });
  log->Info("Server exited");
  log->Info("<", 1);
  // Two entries give two writes, each a full line with its newline. The second message joins "<"
  // and 1 without a space, since "<" is text, and is escaped afterwards.
  EXPECT_EQ(writes,
            (std::vector<std::string>{
                R"({"level":"info","msg":"Server exited","time":"2024-03-05T09:08:09+02:00"})"
                "\n",
                R"({"level":"info","msg":"\u003c1","time":"2024-03-05T09:08:09+02:00"})"
                "\n"}));
}

}  // namespace
}  // namespace kb::logger
