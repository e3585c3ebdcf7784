// Opening the shared database handle: two bounded pools of libpq connections
// (DB_MAX_CONNS in all, DB_MAX_SEARCH_CONNS of them the searches') driven by
// libpq's non-blocking API on the I/O threads. Only the process's
// assembly (and the tools and tests that open a database) include this.
#pragma once

#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/runtime.hpp"
#include "config/config.hpp"
#include "database/connect_params.hpp"
#include "database/handle.hpp"

namespace kb::database {

// The keyword/value connection string, with values quoted where needed.
std::string ConnectionString(const config::DatabaseConfig& config);

// The limits the pool's connections put on each statement (DB_LOCK_TIMEOUT,
// DB_STATEMENT_TIMEOUT). Other connections (migrate's, the readiness
// check's) go without: a migration may rightly run for long.
StatementLimits PooledStatementLimits(const config::DatabaseConfig& config);

// Opens the handle and pings the database over a fresh connection. Runs at
// start-up, before the I/O threads serve anything. Errors read
// "failed to ping database: ...".
Result<std::shared_ptr<Handle>> Connect(const config::DatabaseConfig& config, Runtime& runtime);

}  // namespace kb::database
