// The blocking session of migrate and of the start-up schema comparison.
#include "migrate/session.hpp"

#include "database/connect.hpp"
#include "database/connect_params.hpp"
#include "database/pg_message.hpp"

namespace kb::migrate {

// Opens a connection and runs statements on it, turning libpq failures into error results; the
// deleters free both handles, on error returns too.
Result<Session> Open(const config::DatabaseConfig& database) {
  const database::ConnectParams params(database::ConnectionString(database));
  Session conn(
      PQconnectdbParams(params.Keywords(), params.Values(), database::ConnectParams::kExpandDbname),
      PQfinish);
  if (conn == nullptr) return Fail("failed to connect to database: out of memory");
  database::IgnoreNotices(conn.get());
  // A failed connect still gives a handle, which holds the reason, so the message is read before
  // the return closes it.
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return Fail("failed to connect to database: " +
                database::TrimmedMessage(PQerrorMessage(conn.get())));
  }
  return conn;
}

Result<Rows> Run(PGconn* conn, const std::string& sql) {
  Rows result(PQexec(conn, sql.c_str()), PQclear);
  if (result == nullptr) return Fail(database::TrimmedMessage(PQerrorMessage(conn)));
  const ExecStatusType status = PQresultStatus(result.get());
  // PQexec stops a batch at its first failing statement and gives that result; text with no
  // statement at all, such as only comments, counts as success.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    return Fail(database::TrimmedMessage(PQresultErrorMessage(result.get())));
  }
  return result;
}

}  // namespace kb::migrate
