// Whole-line writes to the standard streams.
#include "http/output.hpp"

#include <unistd.h>

#include <cstdlib>

#include "logger/output.hpp"

namespace kb::http {

// The loggers' writer: a failure is reported on standard error and the
// process goes on, for access lines and fault reports as for log entries.
void WriteAll(int fd, std::string_view text) { logger::WriteWhole(fd, text); }

bool ColorTerminal(int fd) {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return ::isatty(fd) == 1;
}

}  // namespace kb::http
