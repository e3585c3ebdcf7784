// libpq's error texts without their trailing line feeds.
#pragma once

#include <string>
#include <string_view>

namespace kb::database {

inline std::string TrimmedMessage(const char* text) {
  std::string_view view = text != nullptr ? std::string_view(text) : std::string_view();
  while (!view.empty() && (view.back() == '\n' || view.back() == '\r')) view.remove_suffix(1);
  return std::string(view);
}

}  // namespace kb::database
