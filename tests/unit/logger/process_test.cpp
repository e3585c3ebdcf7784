// What the loggers do to the process: whole lines on a descriptor, the report
// of a failed write, and Fatal ending the process with status 1 without
// running exit handlers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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
