// Building the configuration records from the environment after the .env step.
#include <limits>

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
  config.Password.HashQueue = PositiveOr("PASSWORD_HASH_QUEUE", 0);

  config.Server.MaxBodyBytes = PositiveOr("SERVER_MAX_BODY_BYTES", 1048576);
  config.Server.TrustedProxies = SplitList(getEnv("TRUSTED_PROXIES", "127.0.0.1/8,::1/128"));
  config.Database.MaxConns = PositiveOr("DB_MAX_CONNS", 32);

  if (config.JWT.Secret.empty()) return Fail("JWT_SECRET environment variable is required");
  return config;
}

}  // namespace kb::config
