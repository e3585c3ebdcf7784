// Whether the engine's lines to a standard stream get colours. The lines
// themselves go out through logger::WriteWhole (logger/output.hpp), the one
// writer of whole lines to the standard streams.
#pragma once

#include <string_view>

namespace kb::http {

// True when fd is a terminal and TERM is not "dumb".
bool ColorTerminal(int fd);

}  // namespace kb::http
