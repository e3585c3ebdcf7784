// The logging facility: the process logger (JSON lines on standard output)
// and the service loggers (text lines on standard error). A log call passes a
// list of values; the message is their texts in order, with one space between
// two neighbours only when neither is a text string.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.hpp"
#include "common/uuid.hpp"

namespace kb::logger {

enum class Level { Fatal, Error, Warning, Info, Debug };

// One value of a log call, already turned into text.
class Value {
 public:
  Value(const char* text) : text_(text), is_text_(true) {}
  Value(std::string_view text) : text_(text), is_text_(true) {}
  Value(const std::string& text) : text_(text), is_text_(true) {}
  Value(const Uuid& id) : owned_(id.ToString()), text_(owned_), is_text_(false) {}
  Value(const Error& error) : text_(error.message), is_text_(false) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T number) : owned_(std::to_string(number)), text_(owned_), is_text_(false) {}

  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  std::string_view text() const { return text_; }
  bool is_text() const { return is_text_; }

 private:
  std::string owned_;
  std::string_view text_;
  bool is_text_;
};

// Composes the message of a log call.
std::string Compose(std::initializer_list<std::reference_wrapper<const Value>> values);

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
  // Writes the entry, then ends the process with status 1.
  template <class... Args>
  [[noreturn]] void Fatal(const Args&... args) {
    Emit(Level::Fatal, args...);
    Exit();
  }

  // Writes one entry with an already composed message.
  virtual void Write(Level level, std::string_view message) = 0;

 private:
  template <class... Args>
  void Emit(Level level, const Args&... args) {
    if (level > Level::Info) return;  // minimum level info
    const Value values[] = {Value(args)...};
    Write(level, ComposeArray(values, sizeof...(Args)));
  }
  static std::string ComposeArray(const Value* values, std::size_t count);
  [[noreturn]] static void Exit();
};

// The process logger: JSON form, standard output, level info.
std::unique_ptr<Logger> New();
// A fresh service logger: text form on standard error, level info.
std::unique_ptr<Logger> NewServiceLogger();

}  // namespace kb::logger
