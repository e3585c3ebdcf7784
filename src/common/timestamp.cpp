// Timestamps: the clock in the local zone, RFC 3339 output written by hand
// (no locale, no streams) and reading PostgreSQL's ISO output or RFC 3339.
#include "common/timestamp.hpp"

#include <time.h>

#include <array>

namespace kb {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr CivilDate CivilFromDays(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr bool IsLeapYear(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr unsigned DaysInMonth(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The two decimal digits of 0..99, so that the fields of a time (written for
// every row of every list) take one look-up each.
constexpr std::array<std::array<char, 2>, 100> kTwoDigits = [] {
  std::array<std::array<char, 2>, 100> pairs{};
  for (int n = 0; n < 100; ++n) {
    pairs[n] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  }
  return pairs;
}();

void AppendTwoDigits(char*& p, unsigned value) {
  p[0] = kTwoDigits[value][0];
  p[1] = kTwoDigits[value][1];
  p += 2;
}

std::int32_t LocalOffset(std::int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  localtime_r(&t, &local);
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

// The zone offset changes at most a few times a year and only at whole
// minutes; asking the C library (which takes a lock) once per quarter hour is
// enough for the clock.
std::int32_t LocalOffsetAt(std::int64_t unix_seconds) {
  struct Cached {
    std::int64_t bucket = INT64_MIN;
    std::int32_t offset = 0;
  };
  thread_local Cached cached;
  const std::int64_t bucket = FloorDiv(unix_seconds, 900);
  if (bucket != cached.bucket) {
    cached.offset = LocalOffset(unix_seconds);
    cached.bucket = bucket;
  }
  return cached.offset;
}

// A small cursor over the text being parsed.
struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  bool AtEnd() const { return pos >= text.size(); }
  char Peek() const { return AtEnd() ? '\0' : text[pos]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos;
    return true;
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  // Exactly n digits.
  bool Fixed(int n, unsigned& out) {
    unsigned value = 0;
    for (int i = 0; i < n; ++i) {
      if (!IsDigit(Peek())) return false;
      value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
    }
    out = value;
    return true;
  }
};

// "YYYY-MM-DD HH:MM:SS" (or with T or t), the head of every time the
// database sends for years 1000 to 9999, read in one pass of fixed places;
// false for any other text, which the general reader then takes.
constexpr std::size_t kDateTimeLength = 19;

bool FastDateTime(std::string_view text, std::int64_t& year, unsigned& month, unsigned& day,
                  unsigned& hour, unsigned& minute, unsigned& second) {
  if (text.size() < kDateTimeLength) return false;
  const char* t = text.data();
  if (t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':' ||
      (t[10] != ' ' && t[10] != 'T' && t[10] != 't')) {
    return false;
  }
  constexpr int kDigitPlaces[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  unsigned d[14];
  unsigned invalid = 0;  // above 9 once any place held no digit
  for (int i = 0; i < 14; ++i) {
    d[i] = static_cast<unsigned>(static_cast<unsigned char>(t[kDigitPlaces[i]]) - '0');
    invalid |= d[i] > 9 ? 1U : 0U;
  }
  if (invalid != 0) return false;
  year = d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
  month = d[4] * 10 + d[5];
  day = d[6] * 10 + d[7];
  hour = d[8] * 10 + d[9];
  minute = d[10] * 10 + d[11];
  second = d[12] * 10 + d[13];
  return true;
}

}  // namespace

Timestamp Timestamp::Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  Timestamp ts;
  ts.unix_seconds = static_cast<std::int64_t>(now.tv_sec);
  ts.nanos = static_cast<std::int32_t>(now.tv_nsec - now.tv_nsec % 1000);
  ts.offset_seconds = LocalOffsetAt(ts.unix_seconds);
  return ts;
}

Timestamp Timestamp::InLocalZone(std::int64_t unix_seconds) {
  Timestamp ts;
  ts.unix_seconds = unix_seconds;
  ts.offset_seconds = LocalOffset(unix_seconds);
  return ts;
}

char* Timestamp::WriteTo(char* p) const {
  const std::int64_t local = unix_seconds + offset_seconds;
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const auto second_of_day = static_cast<unsigned>(local - days * kSecondsPerDay);
  const CivilDate date = CivilFromDays(days);
  std::int64_t year = date.year;
  if (year < 0) {
    *p++ = '-';
    year = -year;
  }
  if (year > 9999) {
    char digits[20];
    int n = 0;
    for (auto y = static_cast<std::uint64_t>(year); y != 0; y /= 10) {
      digits[n++] = static_cast<char>('0' + y % 10);
    }
    while (n > 0) *p++ = digits[--n];
  } else {
    AppendTwoDigits(p, static_cast<unsigned>(year) / 100);
    AppendTwoDigits(p, static_cast<unsigned>(year) % 100);
  }
  *p++ = '-';
  AppendTwoDigits(p, date.month);
  *p++ = '-';
  AppendTwoDigits(p, date.day);
  *p++ = 'T';
  AppendTwoDigits(p, second_of_day / 3600);
  *p++ = ':';
  AppendTwoDigits(p, second_of_day / 60 % 60);
  *p++ = ':';
  AppendTwoDigits(p, second_of_day % 60);

  if (nanos > 0) {
    unsigned fraction = static_cast<unsigned>(nanos);
    int digits = 9;
    // Whole milliseconds and microseconds (all PostgreSQL keeps) first.
    if (fraction % 1000 == 0) {
      fraction /= 1000;
      digits -= 3;
      if (fraction % 1000 == 0) {
        fraction /= 1000;
        digits -= 3;
      }
    }
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    *p++ = '.';
    // Two digits at a time from the right; an odd count leaves one.
    char* end = p + digits;
    for (char* q = end; q - p >= 2; q -= 2, fraction /= 100) {
      q[-2] = kTwoDigits[fraction % 100][0];
      q[-1] = kTwoDigits[fraction % 100][1];
    }
    if (digits % 2 != 0) *p = static_cast<char>('0' + fraction);
    p = end;
  }

  std::int32_t zone_minutes = offset_seconds / 60;
  if (offset_seconds == 0) {
    *p++ = 'Z';
  } else {
    *p++ = zone_minutes < 0 ? '-' : '+';
    if (zone_minutes < 0) zone_minutes = -zone_minutes;
    AppendTwoDigits(p, static_cast<unsigned>(zone_minutes / 60) % 100);
    *p++ = ':';
    AppendTwoDigits(p, static_cast<unsigned>(zone_minutes % 60));
  }
  return p;
}

void Timestamp::AppendTo(std::string& out) const {
  // Written in place: the longest form (a negative twelve-digit year, the
  // most an int64 of seconds reaches, nine fraction digits, an offset) takes
  // 44 bytes. The size handed to the callback is not used: libstdc++ 12
  // passes the grown capacity there, not the size asked for.
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + kMaxText, [&](char* buffer, std::size_t) {
    return static_cast<std::size_t>(WriteTo(buffer + start) - buffer);
  });
}

std::string Timestamp::Format() const {
  std::string out;
  out.reserve(40);
  AppendTo(out);
  return out;
}

std::optional<Timestamp> Timestamp::Parse(std::string_view text) {
  Reader r{text};
  std::int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!FastDateTime(text, year, month, day, hour, minute, second)) {
    // Year: four or more digits.
    std::size_t year_digits = 0;
    while (Reader::IsDigit(r.Peek()) && year_digits < 9) {
      year = year * 10 + (r.text[r.pos++] - '0');
      ++year_digits;
    }
    if (year_digits < 4) return std::nullopt;

    if (!r.Take('-') || !r.Fixed(2, month) || !r.Take('-') || !r.Fixed(2, day)) {
      return std::nullopt;
    }
    if (!r.Take('T') && !r.Take('t') && !r.Take(' ')) return std::nullopt;
    if (!r.Fixed(2, hour) || !r.Take(':') || !r.Fixed(2, minute) || !r.Take(':') ||
        !r.Fixed(2, second)) {
      return std::nullopt;
    }
  } else {
    r.pos = kDateTimeLength;
  }

  std::int32_t nanos = 0;
  if (r.Take('.')) {
    int digits = 0;
    while (Reader::IsDigit(r.Peek())) {
      if (digits < 9) {
        nanos = nanos * 10 + (r.text[r.pos] - '0');
        ++digits;
      }
      ++r.pos;
    }
    if (digits == 0) return std::nullopt;
    constexpr std::int32_t kScale[] = {1'000'000'000, 100'000'000, 10'000'000, 1'000'000, 100'000,
                                       10'000,        1'000,       100,        10,        1};
    nanos *= kScale[digits];
  }

  std::int32_t offset = 0;
  if (r.Take('Z') || r.Take('z')) {
    offset = 0;
  } else {
    const char sign = r.Peek();
    if (sign != '+' && sign != '-') return std::nullopt;
    ++r.pos;
    unsigned oh = 0, om = 0, os = 0;
    if (!r.Fixed(2, oh)) return std::nullopt;
    if (r.Take(':')) {
      if (!r.Fixed(2, om)) return std::nullopt;
      if (r.Take(':') && !r.Fixed(2, os)) return std::nullopt;
    }
    if (oh > 23 || om > 59 || os > 59) return std::nullopt;
    offset = static_cast<std::int32_t>(oh * 3600 + om * 60 + os);
    if (sign == '-') offset = -offset;
  }

  // PostgreSQL marks years before the common era with a " BC" suffix.
  if (r.text.substr(r.pos) == " BC") {
    year = 1 - year;
    r.pos = r.text.size();
  }
  if (!r.AtEnd()) return std::nullopt;

  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }

  Timestamp ts;
  ts.unix_seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                    second - offset;
  ts.nanos = nanos;
  ts.offset_seconds = offset;
  return ts;
}

}  // namespace kb
