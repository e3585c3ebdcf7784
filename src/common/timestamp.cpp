// Timestamps: the clock in the local zone, RFC 3339 output written by hand
// (no locale, no streams) and reading PostgreSQL's ISO output or RFC 3339.
#include "common/timestamp.hpp"

#include <time.h>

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

void AppendDigits(char*& p, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  p += width;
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

}  // namespace

Timestamp Timestamp::Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  Timestamp ts;
  ts.unix_seconds = static_cast<std::int64_t>(now.tv_sec);
  ts.nanos = static_cast<std::int32_t>(now.tv_nsec);
  ts.offset_seconds = LocalOffsetAt(ts.unix_seconds);
  return ts;
}

Timestamp Timestamp::InLocalZone(std::int64_t unix_seconds) {
  Timestamp ts;
  ts.unix_seconds = unix_seconds;
  ts.offset_seconds = LocalOffset(unix_seconds);
  return ts;
}

void Timestamp::AppendTo(std::string& out) const {
  const std::int64_t local = unix_seconds + offset_seconds;
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const auto second_of_day = static_cast<unsigned>(local - days * kSecondsPerDay);
  const CivilDate date = CivilFromDays(days);

  char buffer[48];
  char* p = buffer;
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
    AppendDigits(p, static_cast<unsigned>(year), 4);
  }
  *p++ = '-';
  AppendDigits(p, date.month, 2);
  *p++ = '-';
  AppendDigits(p, date.day, 2);
  *p++ = 'T';
  AppendDigits(p, second_of_day / 3600, 2);
  *p++ = ':';
  AppendDigits(p, second_of_day / 60 % 60, 2);
  *p++ = ':';
  AppendDigits(p, second_of_day % 60, 2);

  if (nanos > 0) {
    unsigned fraction = static_cast<unsigned>(nanos);
    int digits = 9;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    *p++ = '.';
    AppendDigits(p, fraction, digits);
  }

  std::int32_t zone_minutes = offset_seconds / 60;
  if (offset_seconds == 0) {
    *p++ = 'Z';
  } else {
    *p++ = zone_minutes < 0 ? '-' : '+';
    if (zone_minutes < 0) zone_minutes = -zone_minutes;
    AppendDigits(p, static_cast<unsigned>(zone_minutes / 60) % 100, 2);
    *p++ = ':';
    AppendDigits(p, static_cast<unsigned>(zone_minutes % 60), 2);
  }
  out.append(buffer, static_cast<std::size_t>(p - buffer));
}

std::string Timestamp::Format() const {
  std::string out;
  out.reserve(40);
  AppendTo(out);
  return out;
}

std::optional<Timestamp> Timestamp::Parse(std::string_view text) {
  Reader r{text};

  // Year: four or more digits.
  std::int64_t year = 0;
  std::size_t year_digits = 0;
  while (Reader::IsDigit(r.Peek()) && year_digits < 9) {
    year = year * 10 + (r.text[r.pos++] - '0');
    ++year_digits;
  }
  if (year_digits < 4) return std::nullopt;

  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!r.Take('-') || !r.Fixed(2, month) || !r.Take('-') || !r.Fixed(2, day)) {
    return std::nullopt;
  }
  if (!r.Take('T') && !r.Take('t') && !r.Take(' ')) return std::nullopt;
  if (!r.Fixed(2, hour) || !r.Take(':') || !r.Fixed(2, minute) || !r.Take(':') ||
      !r.Fixed(2, second)) {
    return std::nullopt;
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
    for (; digits < 9; ++digits) nanos *= 10;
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
