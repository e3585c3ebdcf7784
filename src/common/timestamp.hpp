// Instants with a zone offset, as the records carry them. Formatting gives the
// RFC 3339 form with trailing fractional zeros removed and Z for offset zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kb {

struct Timestamp {
  std::int64_t unix_seconds = 0;
  std::int32_t nanos = 0;           // 0..999'999'999
  std::int32_t offset_seconds = 0;  // east of UTC

  // Now, in the host's local zone, cut to the whole microsecond: the
  // database keeps no finer, so a record made with it answers the same time
  // when created as when read back.
  static Timestamp Now();
  // The whole second unix_seconds with the local zone's offset at that
  // instant, asked of the C library every time (so a changed TZ shows).
  static Timestamp InLocalZone(std::int64_t unix_seconds);
  // PostgreSQL's ISO output of timestamptz ("2026-12-22 14:30:00.123456+01",
  // "+05:30", "+05:30:15" offsets) and RFC 3339 text.
  static std::optional<Timestamp> Parse(std::string_view text);

  // "2026-12-22T14:30:00.5+01:00", "2026-12-22T13:30:00Z".
  std::string Format() const;
  void AppendTo(std::string& out) const;
  // The same text written at p, which has room for kMaxText bytes; gives the
  // end of what was written.
  static constexpr std::size_t kMaxText = 48;
  char* WriteTo(char* p) const;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

}  // namespace kb
