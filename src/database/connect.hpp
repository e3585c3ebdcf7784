// Opening the shared database handle: a bounded pool of libpq connections
// driven by libpq's non-blocking API on the I/O threads. Only the process's
// assembly (and the tools and tests that open a database) include this.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/runtime.hpp"
#include "config/config.hpp"
#include "database/connect_params.hpp"
#include "database/handle.hpp"

namespace kb::database {

struct PoolOptions {
  // Upper bound on open connections across all I/O threads; a statement waits
  // for a free connection rather than failing. 0 takes DatabaseConfig::MaxConns.
  std::size_t max_connections = 0;
  // Statements in flight per pooled connection; 0 takes
  // DatabaseConfig::PipelineDepth, 1 turns pipelining off.
  std::size_t pipeline_depth = 0;
};

// The keyword/value connection string, with values quoted where needed.
std::string ConnectionString(const config::DatabaseConfig& config);

// The limits the pool's connections put on each statement (DB_LOCK_TIMEOUT,
// DB_STATEMENT_TIMEOUT). Other connections (migrate's, the readiness
// check's) go without: a migration may rightly run for long.
StatementLimits PooledStatementLimits(const config::DatabaseConfig& config);

// Opens the handle and pings the database over a fresh connection. Runs at
// start-up, before the I/O threads serve anything. Errors read
// "failed to open database: ..." or "failed to ping database: ...".
Result<std::shared_ptr<Handle>> Connect(const config::DatabaseConfig& config, Runtime& runtime,
                                        PoolOptions options = {});

}  // namespace kb::database
