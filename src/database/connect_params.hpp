// What every connection of the handle is opened with: the caller's connection
// string, expanded by libpq, followed by the session settings the statements
// rely on (UTF-8 text, ISO dates) and the limits the server puts on each
// statement. The settings come after the string so they win over anything it
// says, and the string itself stays untouched. Server options from PGOPTIONS
// are kept: after the limits, so a limit given there wins as it always did,
// and before the date style, which the statements need.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace kb::database {

// Limits on each statement of a session, in whole seconds; 0 sends none, so
// the server's own setting applies (none unless the role or the database has
// one). They travel in the start-up packet's options, which costs no round
// trip and holds for the session's whole life.
struct StatementLimits {
  std::int64_t lock_timeout_seconds = 0;       // waiting for a lock
  std::int64_t statement_timeout_seconds = 0;  // running at all
};

class ConnectParams {
 public:
  explicit ConnectParams(std::string conninfo, StatementLimits limits = {})
      : conninfo_(std::move(conninfo)) {
    AddLimit("lock_timeout", limits.lock_timeout_seconds);
    AddLimit("statement_timeout", limits.statement_timeout_seconds);
    if (const char* given = std::getenv("PGOPTIONS"); given != nullptr && *given != '\0') {
      options_.append(given).push_back(' ');
    }
    options_.append("-c DateStyle=ISO");
    values_[0] = conninfo_.c_str();
    values_[2] = options_.c_str();
  }
  ConnectParams(const ConnectParams&) = delete;
  ConnectParams& operator=(const ConnectParams&) = delete;

  const char* const* Keywords() const { return kKeywords.data(); }
  const char* const* Values() const { return values_.data(); }
  // Tells libpq to read the first "dbname" value as a whole connection string.
  static constexpr int kExpandDbname = 1;

 private:
  void AddLimit(const char* name, std::int64_t seconds) {
    if (seconds <= 0) return;
    options_.append("-c ").append(name).append("=").append(std::to_string(seconds)).append("s ");
  }

  static constexpr std::array<const char*, 4> kKeywords{"dbname", "client_encoding", "options",
                                                        nullptr};
  std::string conninfo_;
  std::string options_;
  std::array<const char*, 4> values_{nullptr, "UTF8", nullptr, nullptr};
};

}  // namespace kb::database
