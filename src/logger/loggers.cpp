// The two loggers of the process: `logger` (JSON form, the process logger)
// and the service logger (text form). Each holds a lock; an entry is formatted
// into a buffer kept across entries and written while the lock is held.
#include <unistd.h>

#include <cstdlib>
#include <mutex>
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
    std::lock_guard lock(mutex_);
    line_.clear();
    Format(line_, level, message);
    output_.write(line_);
    ReleaseIfHuge(line_);
  }

 protected:
  // Called with the lock held.
  virtual void Format(std::string& line, Level level, std::string_view message) = 0;

  Output output_;

 private:
  std::mutex mutex_;
  std::string line_;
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
    if (!shape_decided_) {
      terminal_ = output_.is_terminal();
      shape_decided_ = true;
    }
    if (terminal_) {
      AppendTerminalEntry(line, level, message, output_.seconds_since_start());
    } else {
      AppendPlainEntry(line, level, message, output_.now());
    }
  }

  bool shape_decided_ = false;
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
