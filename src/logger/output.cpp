// Writing log lines to a descriptor of the process, and the clocks a logger
// reads.
#include "logger/output.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace kb::logger {
namespace {

// Taken during static initialisation, before main runs.
const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

void ReportWriteFailure(int error) {
  std::string report = "Failed to write to log, ";
  report.append(std::strerror(error)).push_back('\n');
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, report.data(), report.size());
}

}  // namespace

void WriteWhole(int fd, std::string_view line) {
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written >= 0) {
      data += written;
      left -= static_cast<std::size_t>(written);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Someone made the descriptor non-blocking: wait until it drains.
      pollfd waiting{fd, POLLOUT, 0};
      if (::poll(&waiting, 1, -1) >= 0 || errno == EINTR) continue;
    }
    ReportWriteFailure(errno);
    return;
  }
}

Output DescriptorOutput(int fd) {
  return Output{
      .write = [fd](std::string_view line) { WriteWhole(fd, line); },
      .now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); },
      .seconds_since_start =
          [] {
            const auto elapsed = std::chrono::steady_clock::now() - kProcessStart;
            return static_cast<std::int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
          },
      .is_terminal = [fd] { return ::isatty(fd) == 1; },
  };
}

}  // namespace kb::logger
