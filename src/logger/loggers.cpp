// The two loggers of the process: `logger` (JSON form, the process logger)
// and the service logger (text form). An entry is formatted into a buffer
// the thread keeps across entries, then written with one call. Every thread
// logs a line per request, so no lock is held while formatting, and lines
// up to PIPE_BUF (which one write(2) delivers whole even to a pipe) are
// written side by side; only a longer line waits for the others to finish,
// so it is never cut by them.
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "logger/entry_forms.hpp"
#include "logger/output.hpp"

namespace kb::logger {
namespace {

// One oversized entry should not pin its buffer for the rest of the process.
void ReleaseIfHuge(std::string& buffer) {
  if (buffer.capacity() > 65536) std::string().swap(buffer);
}

// What both loggers share: the lock, the line buffer and the one write per
// entry. Each logger only lays out its line.
class lineLogger : public Logger {
 public:
  explicit lineLogger(Output output) : output_(std::move(output)) {}

  void Write(Level level, std::string_view message) final {
    thread_local std::string line;
    line.clear();
    Format(line, level, message);
    if (line.size() <= PIPE_BUF) {
      std::shared_lock lock(mutex_);
      output_.write(line);
    } else {
      std::unique_lock lock(mutex_);
      output_.write(line);
    }
    ReleaseIfHuge(line);
  }

 protected:
  // Called on any thread, several at once.
  virtual void Format(std::string& line, Level level, std::string_view message) = 0;

  Output output_;

 private:
  std::shared_mutex mutex_;
};

class logger final : public lineLogger {
 public:
  using lineLogger::lineLogger;

 private:
  void Format(std::string& line, Level level, std::string_view message) override {
    AppendJsonEntry(line, level, message, output_.now());
  }
};

class serviceLogger final : public lineLogger {
 public:
  using lineLogger::lineLogger;

 private:
  void Format(std::string& line, Level level, std::string_view message) override {
    std::call_once(shape_decided_, [this] { terminal_ = output_.is_terminal(); });
    if (terminal_) {
      AppendTerminalEntry(line, level, message, output_.seconds_since_start());
    } else {
      AppendPlainEntry(line, level, message, output_.now());
    }
  }

  std::once_flag shape_decided_;
  bool terminal_ = false;
};

}  // namespace

std::unique_ptr<Logger> NewJsonLogger(Output output) {
  return std::make_unique<logger>(std::move(output));
}

std::unique_ptr<Logger> NewTextLogger(Output output) {
  return std::make_unique<serviceLogger>(std::move(output));
}

std::unique_ptr<Logger> New() { return NewJsonLogger(DescriptorOutput(STDOUT_FILENO)); }

std::unique_ptr<Logger> NewServiceLogger() {
  return NewTextLogger(DescriptorOutput(STDERR_FILENO));
}

void Logger::Exit() { std::_Exit(1); }

}  // namespace kb::logger
