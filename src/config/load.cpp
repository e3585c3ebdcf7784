// Building the configuration records from the environment after the .env step.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "config/config.hpp"
#include "config/dotenv.hpp"
#include "config/env.hpp"
#include "config/settings.hpp"

namespace kb::config {
namespace {

constexpr std::int64_t kNanosecondsPerHour = 3600LL * 1000 * 1000 * 1000;

// A text setting with the default of the settings table.
std::string Text(const char* key) { return getEnv(key, DefaultOf(key)); }

// The settings table's default of an integer setting.
std::int64_t IntegerDefault(const char* key) {
  std::int64_t fallback = 0;
  ParseInt64(DefaultOf(key), fallback);
  return fallback;
}

// An integer setting with the default of the settings table.
std::int64_t Integer(const char* key) { return getEnvAsInt(key, IntegerDefault(key)); }

// A count setting: invalid or below one gives the default.
std::int64_t PositiveOr(const char* key, std::int64_t fallback) {
  const std::int64_t value = getEnvAsInt(key, fallback);
  return value < 1 ? fallback : value;
}

// A count setting with the default of the settings table.
std::int64_t Count(const char* key) { return PositiveOr(key, IntegerDefault(key)); }

// A switch setting: off, false, no or 0 (any case) turn it off, anything else
// leaves the default of the settings table on.
bool Switch(const char* key) {
  std::string text = Text(key);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !(text == "off" || text == "false" || text == "no" || text == "0");
}

// The database settings, read after the .env step.
DatabaseConfig ReadDatabase() {
  DatabaseConfig database;
  database.Host = Text("DB_HOST");
  database.Port = Text("DB_PORT");
  database.User = Text("DB_USER");
  database.Password = Text("DB_PASSWORD");
  database.DBName = Text("DB_NAME");
  database.SSLMode = Text("DB_SSLMODE");
  database.MaxConns = Count("DB_MAX_CONNS");
  database.MaxSearchConns = Count("DB_MAX_SEARCH_CONNS");
  database.MaxTenantConns = Count("DB_MAX_TENANT_CONNS");
  database.BusySearchConnsGiven = isEnvSet("DB_BUSY_SEARCH_CONNS");
  database.PreparedStatements = Switch("DB_PREPARED_STATEMENTS");
  database.PipelineDepth = Count("DB_PIPELINE_DEPTH");
  database.PipelineStallMs = Count("DB_PIPELINE_STALL_MS");
  return database;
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
// The server takes its time-outs in milliseconds as a 32-bit integer.
constexpr std::int64_t kMaxServerSeconds = std::numeric_limits<std::int32_t>::max() / 1000;

Result<void> ReadBound(const char* key, std::int64_t lowest, std::int64_t highest,
                       std::int64_t& out) {
  const std::string text = Text(key);
  std::int64_t value = 0;
  if (!ParseInt64(text, value) || value < lowest || value > highest) {
    return Fail(std::string(key) + " must be a whole number from " + std::to_string(lowest) +
                " to " + std::to_string(highest) + ", got \"" + text + "\"");
  }
  out = value;
  return {};
}

// A span in hours, fractions allowed (a test keeps keys for seconds):
// above zero and at most kMaxSeconds, read into milliseconds.
Result<void> ReadHours(const char* key, std::int64_t& outMs) {
  const std::string text = Text(key);
  double hours = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), hours);
  const double ms = hours * 3600.0 * 1000.0;
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(hours) ||
      ms < 1.0 || ms > static_cast<double>(kMaxSeconds) * 1000.0) {
    return Fail(std::string(key) + " must be a number of hours above 0 and at most " +
                std::to_string(kMaxSeconds / 3600) + ", got \"" + text + "\"");
  }
  outMs = static_cast<std::int64_t>(ms);
  return {};
}

}  // namespace

Result<Config> Load() {
  LoadDotEnv(".env");

  Config config;
  config.Server.Port = Text("SERVER_PORT");
  config.Server.Host = Text("SERVER_HOST");
  config.Server.AdminHost = Text("ADMIN_HOST");
  config.Server.AdminToken = Text("ADMIN_TOKEN");
  config.Database = ReadDatabase();
  config.JWT.Secret = Text("JWT_SECRET");
  config.JWT.TTL = HoursToNanoseconds(Integer("JWT_TTL_HOURS"));
  config.JWT.InvitationTTL = HoursToNanoseconds(Integer("INVITATION_TTL_HOURS"));
  config.Password.HashQueue = Count("PASSWORD_HASH_QUEUE");

  config.Server.MaxBodyBytes = Count("SERVER_MAX_BODY_BYTES");
  config.Server.ImportMaxBytes = Count("IMPORT_MAX_BYTES");
  config.Server.TrustedProxies = SplitList(Text("TRUSTED_PROXIES"));

  if (config.JWT.Secret.empty()) return Fail("JWT_SECRET environment variable is required");

  ServerConfig& server = config.Server;
  DatabaseConfig& database = config.Database;
  const struct {
    const char* key;
    std::int64_t lowest, highest;
    std::int64_t& field;
  } bounds[] = {
      {"SERVER_HEADER_TIMEOUT", 0, kMaxSeconds, server.HeaderTimeout},
      {"SERVER_READ_TIMEOUT", 0, kMaxSeconds, server.ReadTimeout},
      {"SERVER_WRITE_TIMEOUT", 0, kMaxSeconds, server.WriteTimeout},
      {"SERVER_IDLE_TIMEOUT", 0, kMaxSeconds, server.IdleTimeout},
      {"SERVER_DRAIN_DELAY", 0, kMaxSeconds, server.DrainDelay},
      {"SERVER_DRAIN_TIMEOUT", 0, kMaxSeconds, server.DrainTimeout},
      {"SERVER_MAX_CONNECTIONS", 1, kMaxConnections, server.MaxConnections},
      {"SSE_MAX_STREAMS", 1, kMaxConnections, server.MaxStreams},
      {"ADMIN_PORT", 0, 65535, server.AdminPort},
      {"ADMIN_IDLE_TIMEOUT", 0, kMaxSeconds, server.AdminIdleTimeout},
      {"ADMIN_MAX_CONNECTIONS", 1, kMaxConnections, server.AdminMaxConnections},
      {"DB_LOCK_TIMEOUT", 0, kMaxServerSeconds, database.LockTimeout},
      {"DB_STATEMENT_TIMEOUT", 0, kMaxServerSeconds, database.StatementTimeout},
      {"WEBHOOK_RETRY_SECONDS", 1, 3600, config.Webhook.RetrySeconds},
      {"WEBHOOK_MAX_DELIVERIES", 1, kMaxConnections, config.Webhook.MaxDeliveries},
      {"WEBHOOK_MAX_TENANT_DELIVERIES", 1, kMaxConnections, config.Webhook.MaxTenantDeliveries},
  };
  for (const auto& bound : bounds) {
    if (auto read = ReadBound(bound.key, bound.lowest, bound.highest, bound.field); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  if (auto read = ReadHours("IDEMPOTENCY_KEY_TTL_HOURS", config.Idempotency.KeyTTLMs); !read) {
    return std::unexpected(std::move(read.error()));
  }
  server.AdminPortExplicit = isEnvSet("ADMIN_PORT");
  // Only the exact word opens private addresses: a typo keeps them closed.
  config.Webhook.AllowPrivate = Text("WEBHOOK_ALLOW_PRIVATE") == "true";
  return config;
}

DatabaseConfig LoadDatabase() {
  LoadDotEnv(".env");
  return ReadDatabase();
}

DatabaseConfig LoadMigratingDatabase() {
  DatabaseConfig database = LoadDatabase();
  if (isEnvSet("DB_MIGRATE_USER")) {
    database.User = Text("DB_MIGRATE_USER");
    database.Password = Text("DB_MIGRATE_PASSWORD");
  }
  return database;
}

}  // namespace kb::config
