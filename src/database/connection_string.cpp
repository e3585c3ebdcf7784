// The keyword/value connection string and the statement limits, built from
// the database settings.
#include <string>
#include <string_view>

#include "database/connect.hpp"

namespace kb::database {

namespace {

// Unquoted, a value ends at the first whitespace, a backslash escapes the next character and a
// leading quote opens a quoted value.
bool NeedsQuotes(std::string_view value) {
  // Written bare, an empty password would give "password= dbname=kb", and libpq, skipping blanks
  // after the equals sign, would take "dbname=kb" as the password.
  if (value.empty()) return true;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\'' ||
        c == '\\') {
      return true;
    }
  }
  return false;
}

void AppendPair(std::string& out, std::string_view keyword, std::string_view value) {
  if (!out.empty()) out.push_back(' ');
  out.append(keyword).push_back('=');
  if (!NeedsQuotes(value)) {
    out.append(value);
    return;
  }
  out.push_back('\'');
  for (char c : value) {
    // Inside quotes only these two need escaping: it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
}

}  // namespace

std::string ConnectionString(const config::DatabaseConfig& config) {
  std::string out;
  // Keywords, equals signs and separators take 44 bytes and six quoted values 12 more, so 64
  // leaves 8 for escapes; beyond that the string just grows.
  out.reserve(64 + config.Host.size() + config.Port.size() + config.User.size() +
              config.Password.size() + config.DBName.size() + config.SSLMode.size());
  AppendPair(out, "host", config.Host);
  AppendPair(out, "port", config.Port);
  AppendPair(out, "user", config.User);
  AppendPair(out, "password", config.Password);
  AppendPair(out, "dbname", config.DBName);
  AppendPair(out, "sslmode", config.SSLMode);
  return out;
}

StatementLimits PooledStatementLimits(const config::DatabaseConfig& config) {
  // Filled by position: lock timeout first.
  return StatementLimits{config.LockTimeout, config.StatementTimeout};
}

}  // namespace kb::database
