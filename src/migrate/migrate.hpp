// `kelmo-brel-core migrate`: brings a database up to the embedded migrations.
#pragma once

#include <span>

#include "common/error.hpp"
#include "config/config.hpp"
#include "logger/logger.hpp"
#include "migrate/migrations.hpp"

namespace kb::migrate {

// The key of the advisory lock every migration run holds. The shell script
// that applied migrations before took the same key, so an old and a new
// runner exclude each other too.
inline constexpr long long kLockKey = 7263510042LL;

// Applies, in order, each migration whose version schema_migrations does not
// hold yet, each in its own transaction together with its schema_migrations
// row, while holding the advisory lock, so concurrent runs apply each one
// exactly once. Logs one line per applied migration. Gives the number
// applied; errors read "failed to connect to database: ...", "failed to
// apply migration <name>: ..." and the like.
Result<int> Apply(const config::DatabaseConfig& database, std::span<const Migration> migrations,
                  logger::Logger& log);

}  // namespace kb::migrate
