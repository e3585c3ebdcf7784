// /proc/self/stat, /proc/stat's boot time, /proc/self/fd and RLIMIT_NOFILE.
#include "admin/process_stats.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kb::admin {

namespace {

// Reads to the end of the stream instead of asking for the size first, because procfs files report
// a size of zero. Only a failed open gives an empty result.
std::optional<std::string> ReadText(const char* path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Scans for the line such as "btime 1700000000" and converts what follows the six characters of
// the key. Searching backwards from position 0 can match only at the start of the line.
std::optional<std::int64_t> BootTimeSeconds() {
  auto text = ReadText("/proc/stat");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("btime ", 0) == 0) return std::stoll(line.substr(6));
  }
  return std::nullopt;
}

// Counts the entries of the descriptor directory, skipping "." and "..". With 0, 1 and 2 open, the
// listing adds its own descriptor: 4 entries are counted and 3 returned. A failed open gives 0.
std::int64_t OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::int64_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the descriptor of the listing itself
}

}  // namespace

std::optional<ProcessStats> ReadProcessStats() {
  auto stat = ReadText("/proc/self/stat");
  auto boot = BootTimeSeconds();
  // Both are required: the start time in /proc/self/stat is relative to boot and means nothing
  // without the boot time.
  if (!stat || !boot) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold spaces: the
  // fields counted from 3 start after the last ')'.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the parenthesis and the space after it: "7 (a b) S 1" leaves "S 1".
  std::istringstream rest(stat->substr(close + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest),
                                  std::istream_iterator<std::string>()};
  // fields[0] is field 3 (state): utime 14, stime 15, starttime 22, rss 24.
  if (fields.size() < 22) return std::nullopt;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // Takes the field numbers of the proc manual: field(14) reads fields[11]. The size check above
  // covers field 24, the highest used, at index 21.
  const auto field = [&](std::size_t number) { return std::stod(fields[number - 3]); };

  ProcessStats stats;
  // Ticks to seconds: 250 user and 50 system ticks at 100 per second give 3.0.
  stats.cpu_seconds = (field(14) + field(15)) / ticks;
  stats.start_time_seconds = static_cast<double>(*boot) + field(22) / ticks;
  // The resident size is counted in pages: 1000 pages of 4096 bytes are 4096000 bytes.
  stats.resident_bytes = static_cast<std::int64_t>(field(24)) * ::sysconf(_SC_PAGESIZE);
  stats.open_fds = OpenDescriptors();
  rlimit limit{};
  // On failure max_fds keeps its default of 0 and the other figures are still returned.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    stats.max_fds = static_cast<std::int64_t>(limit.rlim_cur);
  }
  return stats;
}

}  // namespace kb::admin
