// Whole-line writes to the standard streams: each line goes out in one
// write(2) so lines of concurrent requests never interleave.
#pragma once

#include <string_view>

namespace kb::http {

void WriteAll(int fd, std::string_view text);

// True when fd is a terminal and TERM is not "dumb".
bool ColorTerminal(int fd);

}  // namespace kb::http
