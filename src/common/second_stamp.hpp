// The current second as text in a strftime pattern, the form of the HTTP Date
// header and of the access and recovery lines. Instants in RFC 3339 form are
// Timestamp's (common/timestamp.hpp); between the two every clock text of the
// process is written here.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kb {

enum class Zone { Utc, Local };

// seconds in the zone, formatted by pattern; patterns here stay below 64
// characters of output.
std::string FormatSeconds(std::time_t seconds, Zone zone, const char* pattern);

// The text of the current second for one pattern, formatted again only when
// the second changes. Not shared between threads: hold one per thread
// (thread_local at the call site).
class SecondStamp {
 public:
  SecondStamp(const char* pattern, Zone zone) : pattern_(pattern), zone_(zone) {}
  std::string_view Now();

 private:
  const char* pattern_;
  Zone zone_;
  std::time_t second_ = -1;
  std::string text_;
};

}  // namespace kb
