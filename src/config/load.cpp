// Building the configuration records from the environment after the .env step.
#include <limits>
#include <string>

#include "config/config.hpp"
#include "config/dotenv.hpp"
#include "config/env.hpp"

namespace kb::config {
namespace {

constexpr std::int64_t kNanosecondsPerHour = 3600LL * 1000 * 1000 * 1000;

// A count setting: invalid or below one gives the default.
std::int64_t PositiveOr(const char* key, std::int64_t fallback) {
  const std::int64_t value = getEnvAsInt(key, fallback);
  return value < 1 ? fallback : value;
}

// Hour counts beyond the nanosecond range saturate instead of wrapping.
std::int64_t HoursToNanoseconds(std::int64_t hours) {
  std::int64_t span = 0;
  if (!__builtin_mul_overflow(hours, kNanosecondsPerHour, &span)) return span;
  return hours < 0 ? std::numeric_limits<std::int64_t>::min()
                   : std::numeric_limits<std::int64_t>::max();
}

// The engine's bounds are safety settings: a value that does not read as
// meant is refused rather than replaced by a default in silence.
constexpr std::int64_t kMaxSeconds = 365LL * 24 * 3600;  // a year
constexpr std::int64_t kMaxConnections = 1 << 24;

Result<void> ReadBound(const char* key, std::int64_t lowest, std::int64_t highest,
                       std::int64_t& out) {
  const std::string text = getEnv(key, "");
  if (text.empty()) return {};
  std::int64_t value = 0;
  if (!ParseInt64(text, value) || value < lowest || value > highest) {
    return Fail(std::string(key) + " must be a whole number from " + std::to_string(lowest) +
                " to " + std::to_string(highest) + ", got \"" + text + "\"");
  }
  out = value;
  return {};
}

}  // namespace

Result<Config> Load() {
  LoadDotEnv(".env");

  Config config;
  config.Server.Port = getEnv("SERVER_PORT", "8080");
  config.Server.Host = getEnv("SERVER_HOST", "0.0.0.0");
  config.Database.Host = getEnv("DB_HOST", "localhost");
  config.Database.Port = getEnv("DB_PORT", "5432");
  config.Database.User = getEnv("DB_USER", "kelmo_user");
  config.Database.Password = getEnv("DB_PASSWORD", "");
  config.Database.DBName = getEnv("DB_NAME", "kelmo_brel");
  config.Database.SSLMode = getEnv("DB_SSLMODE", "disable");
  config.JWT.Secret = getEnv("JWT_SECRET", "");
  config.JWT.TTL = HoursToNanoseconds(getEnvAsInt("JWT_TTL_HOURS", 24));

  config.Server.MaxBodyBytes = PositiveOr("SERVER_MAX_BODY_BYTES", 1048576);
  config.Server.TrustedProxies = SplitList(getEnv("TRUSTED_PROXIES", "127.0.0.1/8,::1/128"));
  config.Database.MaxConns = PositiveOr("DB_MAX_CONNS", 32);

  if (config.JWT.Secret.empty()) return Fail("JWT_SECRET environment variable is required");

  ServerConfig& server = config.Server;
  const struct {
    const char* key;
    std::int64_t lowest, highest;
    std::int64_t& field;
  } bounds[] = {
      {"SERVER_HEADER_TIMEOUT", 0, kMaxSeconds, server.HeaderTimeout},
      {"SERVER_READ_TIMEOUT", 0, kMaxSeconds, server.ReadTimeout},
      {"SERVER_WRITE_TIMEOUT", 0, kMaxSeconds, server.WriteTimeout},
      {"SERVER_IDLE_TIMEOUT", 0, kMaxSeconds, server.IdleTimeout},
      {"SERVER_MAX_CONNECTIONS", 1, kMaxConnections, server.MaxConnections},
  };
  for (const auto& bound : bounds) {
    if (auto read = ReadBound(bound.key, bound.lowest, bound.highest, bound.field); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  return config;
}

}  // namespace kb::config
