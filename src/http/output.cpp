// Whether a standard stream gets coloured lines.
#include "http/output.hpp"

#include <unistd.h>

#include <cstdlib>

namespace kb::http {

bool ColorTerminal(int fd) {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return ::isatty(fd) == 1;
}

}  // namespace kb::http
