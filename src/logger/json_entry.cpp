// The JSON form of a log entry: level, msg and time, in that order.
#include "json/string.hpp"
#include "logger/entry_forms.hpp"
#include "logger/level_words.hpp"
#include "logger/local_time.hpp"

namespace kb::logger {

void AppendJsonEntry(std::string& out, Level level, std::string_view message, std::time_t time) {
  out.append(R"({"level":")").append(LevelWord(level)).append(R"(","msg":)");
  json::AppendString(out, message);
  out.append(R"(,"time":")");
  AppendLocalTime(out, time);
  out.append("\"}\n");
}

}  // namespace kb::logger
