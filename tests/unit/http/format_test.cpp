// Duration text, quoting and the access-log line.
#include <gtest/gtest.h>

#include "http/access_log.hpp"
#include "http/duration.hpp"

namespace kb::http {
namespace {

using std::chrono::nanoseconds;

// Compares generated text with tables of exact expected strings, covering durations, quoted paths
// and whole access-log lines. The two append functions write into a string that each case starts
// empty, so the comparison covers everything they added. A log line brings the other two formats
// together, in fixed columns, and may be followed by error lines. The current timestamp changes
// from run to run, so its length and separators are checked instead of its value.
TEST(Duration, GoForm) {
  struct Case {
    // Below one second the largest unit that gives a whole part is used, so 1500 becomes 1.5µs.
    // From a minute up the smaller units stay even when zero: 60000000000 is 1m0s, and
    // 3723500000000 is 1h, 2m and 3.5s.
    long long ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {83, "83ns"},
      {999, "999ns"},
      {1000, "1µs"},
      {1500, "1.5µs"},
      {512000, "512µs"},
      {1000000, "1ms"},
      {1234567, "1.234567ms"},
      {999999999, "999.999999ms"},
      {1000000000, "1s"},
      {2500000000, "2.5s"},
      {60000000000, "1m0s"},
      {62000000000, "1m2s"},
      {3600000000000, "1h0m0s"},
      {3723500000000, "1h2m3.5s"},
      {-1500, "-1.5µs"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
}

TEST(Quote, Escapes) {
  struct Case {
    std::string_view in;
    const char* out;
  } cases[] = {
      {"/health", "\"/health\""},
      {"/a\"b\\c", "\"/a\\\"b\\\\c\""},
      {"/x\n\t\r", "\"/x\\n\\t\\r\""},
      {std::string_view("/\x01\x7f", 3), "\"/\\x01\\x7f\""},
      {"/caf\xc3\xa9", "\"/caf\xc3\xa9\""},
      {"/\xff", "\"/\\xff\""},
      {"/\xc2\x85", "\"/\\u0085\""},
      {"/a\xc2\xa0" "b", "\"/a\\u00a0b\""},
      {"/\xe2\x80\x8b\xe2\x80\xae", "\"/\\u200b\\u202e\""},
      {"/\xe3\x80\x80", "\"/\\u3000\""},
      {"/\xef\xbb\xbf\xef\xbf\xbe", "\"/\\ufeff\\ufffe\""},
      {"/\xee\x80\x80", "\"/\\ue000\""},
      {"/\xf3\xa0\x80\x81", "\"/\\U000e0001\""},
      {"/\xf4\x8f\xbf\xbf", "\"/\\U0010ffff\""},
      {"/\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa1", "\"/\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa1\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(AccessLog, Line) {
  // The third record holds a pointer to this vector, so it has to live until the loop has
  // finished.
  std::vector<std::string> errors = {"first", "second"};
  struct Case {
    AccessRecord record;
    bool colors;
    // The duration is right-aligned to 13 columns, with µ counting as one, and the address to 15.
    // From a minute up the fraction is dropped, so 62.7 seconds shows as 1m2s.
    const char* line;
  };
  const Case cases[] = {
      {{"2024/01/02 - 03:04:05", 200, nanoseconds(1234567), "127.0.0.1", "GET", "/health", "", nullptr},
       false,
       "[HTTP] 2024/01/02 - 03:04:05 | 200 |    1.234567ms |       127.0.0.1 | GET      \"/health\"\n"},
      {{"2024/01/02 - 03:04:05", 404, nanoseconds(512000), "::1", "DELETE", "/api/items", "a=1&b", nullptr},
       false,
       "[HTTP] 2024/01/02 - 03:04:05 | 404 |         512µs |             ::1 | DELETE   "
       "\"/api/items?a=1&b\"\n"},
      {{"2024/01/02 - 03:04:05", 500, nanoseconds(62'700'000'000), "10.0.0.1", "OPTIONS", "/x", "", &errors},
       false,
       "[HTTP] 2024/01/02 - 03:04:05 | 500 |          1m2s |        10.0.0.1 | OPTIONS  \"/x\"\n"
       "Error #01: first\nError #02: second\n"},
      {{"2024/01/02 - 03:04:05", 201, nanoseconds(83), "1.2.3.4", "POST", "/p", "", nullptr},
       true,
       "[HTTP] 2024/01/02 - 03:04:05 |\033[97;42m 201 \033[0m|          83ns |         1.2.3.4 |"
       "\033[97;46m POST    \033[0m \"/p\"\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendAccessLine(out, c.record, c.colors);
    EXPECT_EQ(out, c.line);
  }
}

TEST(AccessLog, StampShape) {
  std::string_view stamp = LocalStampNow();
  // Ten characters of date, three of separator and eight of time make 21. The assertion stops the
  // test first, because substr throws when its start lies past the end.
  ASSERT_EQ(stamp.size(), 21u);
  EXPECT_EQ(stamp.substr(4, 1), "/");
  EXPECT_EQ(stamp.substr(10, 3), " - ");
}

}  // namespace
}  // namespace kb::http
