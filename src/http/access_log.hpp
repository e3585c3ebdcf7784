// The access-log line:
// [HTTP] 2006/01/02 - 15:04:05 | 200 |     1.234567ms |       127.0.0.1 | GET      "/health"
// followed by one "Error #01: text" line per recorded error.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kb::http {

struct AccessRecord {
  std::string_view stamp;  // local time as "2006/01/02 - 15:04:05"
  unsigned status = 0;
  std::chrono::nanoseconds latency{};
  std::string_view client_ip;
  std::string_view method;
  std::string_view path;       // decoded
  std::string_view raw_query;  // without "?"
  const std::vector<std::string>* errors = nullptr;
};

void AppendAccessLine(std::string& out, const AccessRecord& record, bool colors);

// s as a double-quoted literal with backslash escapes for quotes,
// backslashes, control and non-printable characters and invalid UTF-8.
void AppendQuoted(std::string& out, std::string_view s);

// The current local time as "2006/01/02 - 15:04:05", formatted at most once
// per second per thread. The view stays valid until the next call on the thread.
std::string_view LocalStampNow();

}  // namespace kb::http
