// The process's own figures for the metrics page, read from /proc and the
// resource limits, as the Prometheus process_* metrics give them.
#pragma once

#include <cstdint>
#include <optional>

namespace kb::admin {

struct ProcessStats {
  double cpu_seconds = 0;  // user and system
  std::int64_t resident_bytes = 0;
  std::int64_t open_fds = 0;
  std::int64_t max_fds = 0;       // the soft limit
  double start_time_seconds = 0;  // since the Unix epoch
};

// Reads /proc/self; nothing when it cannot be read (no /proc mounted). Quick
// (procfs is in memory) but a file read all the same: called off the I/O threads.
std::optional<ProcessStats> ReadProcessStats();

}  // namespace kb::admin
