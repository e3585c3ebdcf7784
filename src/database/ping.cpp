// The start-up check, run before the I/O threads serve anything.
#include "database/ping.hpp"

#include <memory>

#include <libpq-fe.h>

#include "database/pg_message.hpp"

namespace kb::database {

// Blocks while it connects and runs one statement, and returns at the first step that fails; the
// result is freed before its connection closes.
Result<void> Ping(const ConnectParams& params) {
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
      PQconnectdbParams(params.Keywords(), params.Values(), ConnectParams::kExpandDbname),
      PQfinish);
  if (conn == nullptr) return Fail("out of memory allocating a database connection");
  IgnoreNotices(conn.get());
  // A failed connect still yields a handle, whose message is copied before the handle is closed.
  if (PQstatus(conn.get()) != CONNECTION_OK) return Fail(TrimmedMessage(PQerrorMessage(conn.get())));

  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), ""), PQclear);
  // Without a result object, only the connection holds the error text.
  if (result == nullptr) return Fail(TrimmedMessage(PQerrorMessage(conn.get())));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_EMPTY_QUERY && status != PGRES_COMMAND_OK) {
    return Fail(TrimmedMessage(PQresultErrorMessage(result.get())));
  }
  return {};
}

}  // namespace kb::database
