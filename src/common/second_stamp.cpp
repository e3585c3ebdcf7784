// strftime over the C library's zone conversions, and the per-second cache.
#include "common/second_stamp.hpp"

namespace kb {

std::string FormatSeconds(std::time_t seconds, Zone zone, const char* pattern) {
  std::tm parts{};
  if (zone == Zone::Utc) {
    ::gmtime_r(&seconds, &parts);
  } else {
    ::localtime_r(&seconds, &parts);
  }
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, pattern, &parts);
  return std::string(text, length);
}

std::string_view SecondStamp::Now() {
  const std::time_t now = std::time(nullptr);
  if (now != second_) {
    text_ = FormatSeconds(now, zone_, pattern_);
    second_ = now;
  }
  return text_;
}

}  // namespace kb
