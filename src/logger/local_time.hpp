// The time of a log entry: local time in RFC 3339 form with whole seconds and
// the zone offset, or Z when the local zone is UTC.
#pragma once

#include <ctime>
#include <string>

namespace kb::logger {

void AppendLocalTime(std::string& out, std::time_t seconds);

}  // namespace kb::logger
