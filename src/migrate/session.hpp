// One blocking libpq session for the one-shot work around the schema: the
// migrate command and the start-up comparison of the schema, both run on the
// main thread before any I/O thread serves, where the blocking API is the
// plain choice.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "common/error.hpp"
#include "config/config.hpp"

namespace kb::migrate {

using Session = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Rows = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Connects with the DB_ settings; errors read "failed to connect to
// database: ...".
Result<Session> Open(const config::DatabaseConfig& database);

// Runs sql (one or more statements) and gives the last result, or the
// server's message when it failed.
Result<Rows> Run(PGconn* conn, const std::string& sql);

}  // namespace kb::migrate
