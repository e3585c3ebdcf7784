// The time of a log entry in local RFC 3339 form, written by Timestamp.
#include "logger/local_time.hpp"

#include "common/timestamp.hpp"

namespace kb::logger {

void AppendLocalTime(std::string& out, std::time_t seconds) {
  Timestamp::InLocalZone(static_cast<std::int64_t>(seconds)).AppendTo(out);
}

}  // namespace kb::logger
