// The process configuration, read once from the environment (completed from a
// .env file in the working directory) and never changed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace kb::config {

struct ServerConfig {
  std::string Port;
  std::string Host;
  std::int64_t MaxBodyBytes = 0;            // SERVER_MAX_BODY_BYTES, default 1 MiB
  std::int64_t ImportMaxBytes = 0;          // IMPORT_MAX_BYTES, default 64 MiB
  std::vector<std::string> TrustedProxies;  // TRUSTED_PROXIES, default loopback
  // Time-outs in whole seconds; 0 turns one off.
  std::int64_t HeaderTimeout = 10;      // SERVER_HEADER_TIMEOUT
  std::int64_t ReadTimeout = 60;        // SERVER_READ_TIMEOUT
  std::int64_t WriteTimeout = 60;       // SERVER_WRITE_TIMEOUT
  std::int64_t IdleTimeout = 120;       // SERVER_IDLE_TIMEOUT
  std::int64_t DrainDelay = 0;          // SERVER_DRAIN_DELAY
  std::int64_t DrainTimeout = 30;       // SERVER_DRAIN_TIMEOUT
  std::int64_t MaxConnections = 10000;  // SERVER_MAX_CONNECTIONS
  std::int64_t MaxStreams = 1000;       // SSE_MAX_STREAMS: open event streams
  // The admin listener (health and metrics), kept apart from the API.
  std::string AdminHost;       // ADMIN_HOST, default loopback only
  std::int64_t AdminPort = 0;  // ADMIN_PORT, default 9464; 0: no admin listener
  // Whether ADMIN_PORT was given (environment or .env) rather than defaulted:
  // a given port that is taken stops start-up, the default only warns, so
  // two instances on one host with the defaults both serve their API.
  bool AdminPortExplicit = false;
  // ADMIN_TOKEN: when set, every admin request carries it as a bearer token;
  // a listener on an address other than loopback needs one.
  std::string AdminToken;
  // The admin listener's own bounds: its clients are probes and scrapers,
  // whose requests are small and quick, so an idle or slow connection is
  // let go within seconds rather than holding one of its few places.
  std::int64_t AdminIdleTimeout = 5;       // ADMIN_IDLE_TIMEOUT
  std::int64_t AdminMaxConnections = 256;  // ADMIN_MAX_CONNECTIONS
};

struct DatabaseConfig {
  std::string Host;
  std::string Port;
  std::string User;
  std::string Password;
  std::string DBName;
  std::string SSLMode;
  std::int64_t MaxConns = 32;       // DB_MAX_CONNS: both pools together
  std::int64_t MaxSearchConns = 4;  // DB_MAX_SEARCH_CONNS: the searches' pool
  std::int64_t MaxTenantConns = 8;  // DB_MAX_TENANT_CONNS: one organization, per pool
  // DB_BUSY_SEARCH_CONNS was given: it no longer means anything, which start-up says.
  bool BusySearchConnsGiven = false;
  // DB_PREPARED_STATEMENTS: off sends every statement unnamed, for poolers
  // that hand a session's statements to any server connection.
  bool PreparedStatements = true;
  // DB_PIPELINE_DEPTH: autocommit statements in flight per pooled connection;
  // 1 gives each statement a connection of its own.
  std::int64_t PipelineDepth = 4;
  // Limits the server applies to every statement on a pooled connection, in
  // whole seconds (defaults in the settings table); 0 turns one off. They end
  // what would otherwise hold a pooled connection without bound (a lock
  // another session never lets go), and stay far above the longest statement
  // the service runs.
  std::int64_t LockTimeout = 0;       // DB_LOCK_TIMEOUT
  std::int64_t StatementTimeout = 0;  // DB_STATEMENT_TIMEOUT
  // DB_PIPELINE_STALL_MS: a pooled connection whose statements have not
  // moved for this long gets nothing new sent behind them.
  std::int64_t PipelineStallMs = 10;
};

struct JWTConfig {
  std::string Secret;
  std::int64_t TTL = 0;            // nanoseconds
  std::int64_t InvitationTTL = 0;  // INVITATION_TTL_HOURS, in nanoseconds
};

struct IdempotencyConfig {
  std::int64_t KeyTTLMs = 0;  // IDEMPOTENCY_KEY_TTL_HOURS, in milliseconds
};

struct PasswordConfig {
  std::int64_t HashQueue = 0;  // PASSWORD_HASH_QUEUE; 0: sixteen per core
};

// Outbound deliveries of ledger events to webhooks.
struct WebhookConfig {
  std::int64_t RetrySeconds = 10;         // WEBHOOK_RETRY_SECONDS: the first retry's delay
  bool AllowPrivate = false;              // WEBHOOK_ALLOW_PRIVATE: private addresses too
  std::int64_t MaxDeliveries = 64;        // WEBHOOK_MAX_DELIVERIES: in flight per instance
  std::int64_t MaxTenantDeliveries = 8;   // WEBHOOK_MAX_TENANT_DELIVERIES: of one organization
};

struct Config {
  ServerConfig Server;
  DatabaseConfig Database;
  JWTConfig JWT;
  PasswordConfig Password;
  IdempotencyConfig Idempotency;
  WebhookConfig Webhook;
};

// Runs the .env step, then reads the variables. Fails when JWT_SECRET is
// unset or empty, or when a time-out or connection bound is not a whole
// number in its range (the error names the variable and the value).
Result<Config> Load();

// Runs the .env step, then reads only the database settings; for commands
// that need the database but not the HTTP service (migrate).
DatabaseConfig LoadDatabase();

// As LoadDatabase, connecting as DB_MIGRATE_USER with DB_MIGRATE_PASSWORD
// when DB_MIGRATE_USER is set: the migrations' own role, which owns what
// they create, so the service's role needs to own nothing.
DatabaseConfig LoadMigratingDatabase();

}  // namespace kb::config
