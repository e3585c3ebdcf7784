// What the loggers do to the process: whole lines on a descriptor, also from
// many threads at once, the report of a failed write, and Fatal ending the
// process with status 1 without running exit handlers.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "logger/logger.hpp"
#include "logger/output.hpp"

namespace kb::logger {
namespace {

// Points a descriptor at a pipe for the life of the object.
class CapturedDescriptor {
 public:
  explicit CapturedDescriptor(int fd) : fd_(fd) {
    EXPECT_EQ(::pipe(pipe_), 0);
    saved_ = ::dup(fd_);
    ::dup2(pipe_[1], fd_);
  }
  ~CapturedDescriptor() {
    Restore();
    ::close(pipe_[0]);
  }
  // Puts the descriptor back and gives what was written to it.
  std::string Take() {
    Restore();
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipe_[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(pipe_[1]);
    saved_ = -1;
  }
  int fd_;
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(WriteWhole, WritesTheLine) {
  CapturedDescriptor out(STDOUT_FILENO);
  WriteWhole(STDOUT_FILENO, "one line\n");
  WriteWhole(STDOUT_FILENO, std::string(10000, 'x') + "\n");
  EXPECT_EQ(out.Take(), "one line\n" + std::string(10000, 'x') + "\n");
}

TEST(WriteWhole, ReportsAFailedWriteOnStandardError) {
  CapturedDescriptor err(STDERR_FILENO);
  WriteWhole(-1, "lost\n");
  EXPECT_EQ(err.Take(), "Failed to write to log, Bad file descriptor\n");
}

// Threads log at once into a pipe read slowly, so that long lines are
// written in parts: every line still arrives whole, short ones (written side
// by side) and those longer than PIPE_BUF (which wait for the others) alike.
TEST(ConcurrentLinesTest, EveryLineArrivesWholeFromManyThreads) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, got);
  });
  const std::size_t lengths[] = {8, 300, PIPE_BUF - 100, PIPE_BUF + 1, 3 * PIPE_BUF};
  constexpr int kThreads = 6, kLines = 40;
  {
    auto log = NewTextLogger(DescriptorOutput(fds[1]));
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int n = 0; n < kLines; ++n) {
          const std::size_t length = lengths[n % std::size(lengths)];
          log->Info("t", t, "-n", n, "-", std::string(length, static_cast<char>('a' + t)));
        }
      });
    }
    for (auto& writer : writers) writer.join();
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::map<std::pair<int, int>, int> seen;
  std::size_t start = 0;
  for (std::size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = received.substr(start, end - start);
    const std::size_t msg = line.find(" msg=t");
    ASSERT_NE(msg, std::string::npos) << line.substr(0, 120);
    int t = -1, n = -1, used = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + msg + 6, "%d-n%d-%n", &t, &n, &used), 2) << line.substr(0, 120);
    ASSERT_TRUE(t >= 0 && t < kThreads && n >= 0 && n < kLines) << line.substr(0, 120);
    const std::string text = line.substr(msg + 6 + static_cast<std::size_t>(used));
    EXPECT_TRUE(text == std::string(lengths[n % std::size(lengths)], static_cast<char>('a' + t)))
        << "thread " << t << " line " << n << " came cut or mixed, " << text.size() << " bytes";
    ++seen[{t, n}];
  }
  EXPECT_EQ(start, received.size());  // nothing after the last newline
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1);
}

TEST(FatalDeathTest, WritesThenExitsWithStatusOneSkippingExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Were exit handlers run, the status would be 3.
        std::atexit([] { std::_Exit(3); });
        auto log = NewServiceLogger();
        log->Fatal("Failed to start server ", kb::Error::Plain("address already in use"));
      },
      ::testing::ExitedWithCode(1),
      "level=fatal msg=\"Failed to start server address already in use\"");
}

}  // namespace
}  // namespace kb::logger
