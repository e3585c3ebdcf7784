// Timestamp text: RFC 3339 output and reading PostgreSQL's and RFC 3339 input.
#include "common/timestamp.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace kb {
namespace {

// 2026-12-22T13:30:00Z
constexpr std::int64_t kInstant = 1'797'946'200;

// Each case pairs the three fields with the full text they must give. The seconds and nanos are
// counted in UTC and the offset moves only the clock shown: 13:30 UTC with 3600 is written as
// 14:30 followed by +01:00.
TEST(TimestampTest, Format) {
  struct Case {
    Timestamp ts;
    std::string_view text;
  };
  // Trailing zeros of the fraction go, so 500'000'000 becomes .5, while leading zeros stay, so 1
  // becomes .000000001. An offset of -14 hours takes 13:30 back to 23:30 of the day before. The
  // instant -1 checks rounding below the epoch, and 951'782'400 the leap day of 2000.
  const Case cases[] = {
      {{kInstant, 500'000'000, 3600}, "2026-12-22T14:30:00.5+01:00"},
      {{kInstant, 0, 0}, "2026-12-22T13:30:00Z"},
      {{kInstant, 123'456'000, 0}, "2026-12-22T13:30:00.123456Z"},
      {{kInstant, 1, 0}, "2026-12-22T13:30:00.000000001Z"},
      {{kInstant, 999'999'999, 19'800}, "2026-12-22T19:00:00.999999999+05:30"},
      {{kInstant, 0, -12'600}, "2026-12-22T10:00:00-03:30"},
      {{kInstant, 0, -14 * 3600}, "2026-12-21T23:30:00-14:00"},
      {{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 0, 0}, "1969-12-31T23:59:59Z"},
      {{951'782'400, 0, 0}, "2000-02-29T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ts.Format(), c.text);
}

TEST(TimestampTest, ParseDatabaseAndRfc3339Text) {
  struct Case {
    std::string_view text;
    Timestamp ts;
  };
  // The database writes an offset as hours alone, with minutes, or with seconds. In the fourth
  // case 09:59:45 plus 03:30:15 is 13:30:00, hence -12'615. The last case has ten fraction digits;
  // the tenth is accepted but has no place in nanos.
  const Case cases[] = {
      {"2026-12-22 14:30:00.123456+01", {kInstant, 123'456'000, 3600}},
      {"2026-12-22 13:30:00+00", {kInstant, 0, 0}},
      {"2026-12-22 19:00:00.5+05:30", {kInstant, 500'000'000, 19'800}},
      {"2026-12-22 09:59:45-03:30:15", {kInstant, 0, -12'615}},
      {"2026-12-22T13:30:00Z", {kInstant, 0, 0}},
      {"2026-12-22t13:30:00.000000001z", {kInstant, 1, 0}},
      {"2026-12-22T14:30:00.5+01:00", {kInstant, 500'000'000, 3600}},
      {"2026-12-22T13:30:00.1234567891Z", {kInstant, 123'456'789, 0}},
  };
  for (const Case& c : cases) {
    const auto parsed = Timestamp::Parse(c.text);
    // Stops before the dereference below, which an empty result would make undefined.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.ts) << c.text;
  }
}

TEST(TimestampTest, ParseRefusesMalformedText) {
  // Every entry breaks one rule: a part is missing, a number is out of range (month 13, hour 24,
  // 29 February in a common year), a point has no digits after it, an offset has one digit, or a
  // character trails. PostgreSQL can also give infinity, which has no instant.
  const std::string_view inputs[] = {
      "",
      "2026-12-22",
      "2026-12-22 13:30:00",
      "2026-13-22 13:30:00+00",
      "2026-02-29 13:30:00+00",
      "2026-12-22 24:00:00+00",
      "2026-12-22 13:30:00.+00",
      "2026-12-22 13:30:00+1",
      "2026-12-22 13:30:00+00 ",
      "26-12-22 13:30:00+00",
      "infinity",
  };
  for (std::string_view input : inputs) EXPECT_FALSE(Timestamp::Parse(input)) << input;
}

TEST(TimestampTest, FormatReadsBack) {
  const Timestamp ts{kInstant, 250'000'000, -7 * 3600};
  EXPECT_EQ(Timestamp::Parse(ts.Format()), ts);
}

// Instants over the whole range of four-digit years, every count of fraction
// digits and offsets either side of UTC: the text written against one
// composed from the C library's calendar, and the database's form of it read
// back to the same instant.
TEST(TimestampTest, FormatAndParseAgreeWithTheCalendarAcrossTheRange) {
  // Keep these in ascending order with ten entries: the first and last serve as the bounds in the
  // loop below.
  const std::int64_t instants[] = {
      -62'135'596'800,  // 0001-01-01T00:00:00Z
      -2'208'988'801,   // 1899-12-31T23:59:59Z
      -1,
      0,
      951'782'399,  // 2000-02-28T23:59:59Z
      951'868'800,  // 2000-03-01T00:00:00Z
      kInstant,
      1'798'761'599,    // 2026-12-31T23:59:59Z
      4'107'542'400,    // 2100-03-01T00:00:00Z
      253'402'300'799,  // 9999-12-31T23:59:59Z
  };
  const std::int32_t fractions[] = {0,
                                    100'000'000,
                                    120'000'000,
                                    123'000'000,
                                    123'400'000,
                                    123'450'000,
                                    123'456'000,
                                    123'456'700,
                                    123'456'780,
                                    123'456'789,
                                    1'000,
                                    999'999'999,
                                    1};
  const std::int32_t offsets[] = {0, 3600, -3600, 19'800, -12'600, 14 * 3600, -12 * 3600};
  for (std::int64_t instant : instants) {
    for (std::int32_t offset : offsets) {
      const std::int64_t local = instant + offset;
      // One hour west of the first instant would fall in year 0, and one hour east of the last in
      // year 10000.
      if (local < instants[0] || local > instants[9]) continue;  // four-digit years only
      const time_t t = static_cast<time_t>(local);
      // Reading the shifted instant as UTC gives the wall clock at that offset without touching
      // the process's zone.
      struct tm civil {};
      ASSERT_NE(gmtime_r(&t, &civil), nullptr);
      char head[32];
      std::snprintf(head, sizeof head, "%04d-%02d-%02d%c%02d:%02d:%02d", civil.tm_year + 1900,
                    civil.tm_mon + 1, civil.tm_mday, 'T', civil.tm_hour, civil.tm_min,
                    civil.tm_sec);
      char zone[16] = "Z";
      if (offset != 0) {
        // The sign is written apart, so the division works on a positive number: -12'600 gives 210
        // minutes, then -03:30.
        const int minutes = std::abs(offset) / 60;
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                      minutes % 60);
      }
      const std::string databaseZone = offset == 0 ? "+00" : zone;
      for (std::int32_t nanos : fractions) {
        std::string fraction;
        if (nanos > 0) {
          char digits[16];
          // Padding to nine digits keeps the place value: 1'000 gives .000001000, trimmed to
          // .000001. The trimming stops at a nonzero digit, which nanos > 0 guarantees.
          std::snprintf(digits, sizeof digits, ".%09d", nanos);
          fraction = digits;
          while (fraction.back() == '0') fraction.pop_back();
        }
        const Timestamp ts{instant, nanos, offset};
        const std::string text = std::string(head) + fraction + zone;
        EXPECT_EQ(ts.Format(), text);
        std::string appended = "x";
        ts.AppendTo(appended);
        EXPECT_EQ(appended, "x" + text);

        std::string database = std::string(head) + fraction + databaseZone;
        // Index 10 is the T, just after the ten characters of the date.
        database[10] = ' ';
        EXPECT_EQ(Timestamp::Parse(database), ts) << database;
      }
    }
  }
}

TEST(TimestampTest, NowIsInTheLocalZone) {
  const Timestamp now = Timestamp::Now();
  const time_t t = static_cast<time_t>(now.unix_seconds);
  struct tm local {};
  localtime_r(&t, &local);
  // The offset is compared with the one in force at that very instant, so summer time does not
  // matter.
  EXPECT_EQ(now.offset_seconds, local.tm_gmtoff);
  EXPECT_GE(now.nanos, 0);
  EXPECT_LT(now.nanos, 1'000'000'000);
}

// A new record's time goes to the database, which keeps microseconds: the
// clock is read to the microsecond so that the time answered at creation is
// the one read back. Many readings, since any one may fall on a whole
// microsecond by chance.
TEST(TimestampTest, NowIsCutToTheMicrosecondAndReadsBackUnchanged) {
  for (int i = 0; i < 200; ++i) {
    const Timestamp now = Timestamp::Now();
    ASSERT_EQ(now.nanos % 1000, 0) << now.nanos;
    const std::string text = now.Format();
    const std::size_t point = text.find('.');
    if (point != std::string::npos) {
      // The zone's Z or sign follows the digits, so the search finds an end.
      const std::size_t end = text.find_first_not_of("0123456789", point + 1);
      ASSERT_LE(end - point - 1, 6u) << text;
    }
    EXPECT_EQ(Timestamp::Parse(text), now) << text;
  }
}

}  // namespace
}  // namespace kb
