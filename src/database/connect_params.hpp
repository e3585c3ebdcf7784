// What every connection of the handle is opened with: the caller's connection
// string, expanded by libpq, followed by the session settings the statements
// rely on (UTF-8 text, ISO dates). The settings come after the string so they
// win over anything it says, and the string itself stays untouched. Server
// options from PGOPTIONS are kept, with the date style put after them.
#pragma once

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

namespace kb::database {

class ConnectParams {
 public:
  explicit ConnectParams(std::string conninfo) : conninfo_(std::move(conninfo)) {
    if (const char* given = std::getenv("PGOPTIONS"); given != nullptr && *given != '\0') {
      options_ = std::string(given) + ' ' + options_;
    }
    values_[0] = conninfo_.c_str();
    values_[2] = options_.c_str();
  }
  ConnectParams(const ConnectParams&) = delete;
  ConnectParams& operator=(const ConnectParams&) = delete;

  const std::string& Conninfo() const { return conninfo_; }
  const char* const* Keywords() const { return kKeywords.data(); }
  const char* const* Values() const { return values_.data(); }
  // Tells libpq to read the first "dbname" value as a whole connection string.
  static constexpr int kExpandDbname = 1;

 private:
  static constexpr std::array<const char*, 4> kKeywords{"dbname", "client_encoding", "options",
                                                        nullptr};
  std::string conninfo_;
  std::string options_ = "-c DateStyle=ISO";
  std::array<const char*, 4> values_{nullptr, "UTF8", nullptr, nullptr};
};

}  // namespace kb::database
