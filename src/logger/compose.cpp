// Composing the message of a log call from its values.
#include "logger/logger.hpp"

namespace kb::logger {

std::string Logger::ComposeArray(const Value* values, std::size_t count) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size += values[i].text().size() + 1;
  std::string message;
  message.reserve(size);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && !values[i - 1].is_text() && !values[i].is_text()) message.push_back(' ');
    message.append(values[i].text());
  }
  return message;
}

}  // namespace kb::logger
