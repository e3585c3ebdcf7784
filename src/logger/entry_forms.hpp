// The line forms of a log entry: the JSON form of the process logger and the
// two text shapes (plain and terminal) of the service loggers. Each appends
// one whole line, line feed included.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "logger/logger.hpp"

namespace kb::logger {

// {"level":"info","msg":"...","time":"2006-01-02T15:04:05+07:00"}
void AppendJsonEntry(std::string& out, Level level, std::string_view message, std::time_t time);

// time="..." level=info msg=...; msg is left out when the message is empty.
void AppendPlainEntry(std::string& out, Level level, std::string_view message, std::time_t time);

// ESC[36mINFO ESC[0m[0005] message padded to 44, for a terminal.
void AppendTerminalEntry(std::string& out, Level level, std::string_view message,
                         std::int64_t seconds_since_start);

// A value of the plain shape: bare when made only of ASCII letters, digits and
// - . / @ ^ _ +, otherwise quoted with escapes.
void AppendTextValue(std::string& out, std::string_view value);

}  // namespace kb::logger
