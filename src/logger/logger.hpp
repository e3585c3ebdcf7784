// The logging facility: the process logger (JSON lines on standard output)
// and the service loggers (text lines on standard error). A log call passes a
// list of values; the message is their texts in order, with one space between
// two neighbours only when neither is a text string.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/uuid.hpp"

namespace kb::logger {

enum class Level { Fatal, Error, Warning, Info, Debug };

// One value of a log call, turned into text without allocating: texts and
// error messages are viewed, identifiers and integers are printed into an
// inline buffer.
class Value {
 public:
  Value(const char* text) : text_(text ? text : ""), is_text_(true) {}
  Value(std::string_view text) : text_(text), is_text_(true) {}
  Value(const std::string& text) : text_(text), is_text_(true) {}
  Value(const Uuid& id) : is_text_(false) {
    const Uuid::Text chars = id.ToChars();
    std::memcpy(buffer_, chars.data(), chars.size());
    text_ = std::string_view(buffer_, chars.size());
  }
  Value(const Error& error) : text_(error.message), is_text_(false) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T number) : is_text_(false) {
    const auto printed = std::to_chars(buffer_, buffer_ + sizeof buffer_, number);
    text_ = std::string_view(buffer_, printed.ptr);
  }

  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  std::string_view text() const { return text_; }
  bool is_text() const { return is_text_; }

 private:
  char buffer_[40];
  std::string_view text_;
  bool is_text_;
};

class Logger {
 public:
  virtual ~Logger() = default;

  template <class... Args>
  void Debug(const Args&... args) {
    Emit(Level::Debug, args...);
  }
  template <class... Args>
  void Info(const Args&... args) {
    Emit(Level::Info, args...);
  }
  template <class... Args>
  void Warn(const Args&... args) {
    Emit(Level::Warning, args...);
  }
  template <class... Args>
  void Error(const Args&... args) {
    Emit(Level::Error, args...);
  }
  // Writes the entry, then ends the process at once with status 1; exit
  // handlers do not run.
  template <class... Args>
  [[noreturn]] void Fatal(const Args&... args) {
    Emit(Level::Fatal, args...);
    Exit();
  }

  // Writes one entry with an already composed message, whole; safe to call
  // from several threads at once.
  virtual void Write(Level level, std::string_view message) = 0;

 private:
  template <class... Args>
  void Emit(Level level, const Args&... args) {
    if (level > Level::Info) return;  // minimum level info
    if constexpr (sizeof...(Args) == 0) {
      Write(level, {});
    } else {
      const Value values[] = {Value(args)...};
      Write(level, ComposeArray(values, sizeof...(Args)));
    }
  }
  // The message in a buffer the thread keeps, valid until its next entry.
  static std::string_view ComposeArray(const Value* values, std::size_t count);
  [[noreturn]] static void Exit();
};

// The process logger: JSON form, standard output, level info.
std::unique_ptr<Logger> New();
// A fresh service logger: text form on standard error, level info.
std::unique_ptr<Logger> NewServiceLogger();

}  // namespace kb::logger
