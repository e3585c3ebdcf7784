// What a logger takes from the process: where its lines go, the clocks, and
// whether its destination is a terminal. The unit tests put their own here.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string_view>

#include "logger/logger.hpp"

namespace kb::logger {

struct Output {
  // One whole line; called from several threads at once.
  std::function<void(std::string_view line)> write;
  std::function<std::time_t()> now;                  // wall clock, whole seconds
  std::function<std::int64_t()> seconds_since_start;
  std::function<bool()> is_terminal;  // asked once, at the first entry
};

// A descriptor of the process (1 or 2), the system clock and isatty.
Output DescriptorOutput(int fd);

// The one writer of whole lines to the standard streams, for log entries,
// access lines and fault reports alike. Writes line to fd with one write(2),
// continuing after a partial write, an interruption, or EAGAIN on a
// descriptor someone made non-blocking (it waits for room). Any other failure,
// EPIPE among them, is reported on standard error as "Failed to write to log, "
// and the error; the line is lost and the process goes on.
void WriteWhole(int fd, std::string_view line);

// The process logger's form (JSON) and the service loggers' form (text).
std::unique_ptr<Logger> NewJsonLogger(Output output);
std::unique_ptr<Logger> NewTextLogger(Output output);

}  // namespace kb::logger
