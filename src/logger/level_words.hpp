// How each level is written: its word, its four-letter terminal label and its
// terminal colour.
#pragma once

#include <string_view>

#include "logger/logger.hpp"

namespace kb::logger {

// Maps a level to string literals through constexpr switches, so the returned views stay valid for
// the whole run. No switch has a default case; a value outside the enum reaches the return after
// it.
constexpr std::string_view LevelWord(Level level) {
  switch (level) {
    case Level::Fatal:
      return "fatal";
    case Level::Error:
      return "error";
    case Level::Warning:
      return "warning";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
  }
  return "unknown";
}

constexpr std::string_view TerminalLabel(Level level) {
  switch (level) {
    case Level::Fatal:
      return "FATA";
    case Level::Error:
      return "ERRO";
    case Level::Warning:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBU";
  }
  return "UNKN";
}

// Gives only the digits AppendTerminalEntry puts between ESC[ and m; Fatal and Error share 31, so
// the label tells them apart.
constexpr std::string_view TerminalColour(Level level) {
  switch (level) {
    case Level::Fatal:
    case Level::Error:
      return "31";
    case Level::Warning:
      return "33";
    case Level::Info:
      return "36";
    case Level::Debug:
      return "37";
  }
  return "37";
}

}  // namespace kb::logger
