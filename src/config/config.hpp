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
  std::vector<std::string> TrustedProxies;  // TRUSTED_PROXIES, default loopback
};

struct DatabaseConfig {
  std::string Host;
  std::string Port;
  std::string User;
  std::string Password;
  std::string DBName;
  std::string SSLMode;
  std::int64_t MaxConns = 32;  // DB_MAX_CONNS
};

struct JWTConfig {
  std::string Secret;
  std::int64_t TTL = 0;  // nanoseconds
};

struct PasswordConfig {
  std::int64_t HashQueue = 0;  // PASSWORD_HASH_QUEUE; 0: four per core
};

struct Config {
  ServerConfig Server;
  DatabaseConfig Database;
  JWTConfig JWT;
  PasswordConfig Password;
};

// Runs the .env step, then reads the variables. Fails only when JWT_SECRET is
// unset or empty.
Result<Config> Load();

// Runs the .env step, then reads only the database settings; for commands
// that need the database but not the HTTP service (migrate).
DatabaseConfig LoadDatabase();

}  // namespace kb::config
