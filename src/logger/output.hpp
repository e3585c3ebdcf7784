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
  std::function<void(std::string_view line)> write;  // one whole line
  std::function<std::time_t()> now;                  // wall clock, whole seconds
  std::function<std::int64_t()> seconds_since_start;
  std::function<bool()> is_terminal;  // asked once, at the first entry
};

// A descriptor of the process (1 or 2), the system clock and isatty.
Output DescriptorOutput(int fd);

// Writes line to fd with one write(2), continuing only after a partial write
// or an interruption. A failure is reported on standard error and the line is
// lost.
void WriteWhole(int fd, std::string_view line);

// The process logger's form (JSON) and the service loggers' form (text).
std::unique_ptr<Logger> NewJsonLogger(Output output);
std::unique_ptr<Logger> NewTextLogger(Output output);

}  // namespace kb::logger
