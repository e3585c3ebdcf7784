// Whole-line writes to the standard streams: each line goes out in one
// write(2) so lines of concurrent requests never interleave.
#pragma once

#include <string_view>

namespace kb::http {

// A failure is reported on standard error as "Failed to write to log, " and
// the error; the text is lost and the process goes on.
void WriteAll(int fd, std::string_view text);

// True when fd is a terminal and TERM is not "dumb".
bool ColorTerminal(int fd);

}  // namespace kb::http
