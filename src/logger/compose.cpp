// Composing the message of a log call from its values.
#include "logger/logger.hpp"

namespace kb::logger {

std::string_view Logger::ComposeArray(const Value* values, std::size_t count) {
  thread_local std::string message;
  // One oversized message should not pin its buffer for the rest of the
  // thread's life.
  if (message.capacity() > 65536) std::string().swap(message);
  message.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && !values[i - 1].is_text() && !values[i].is_text()) message.push_back(' ');
    message.append(values[i].text());
  }
  return message;
}

}  // namespace kb::logger
