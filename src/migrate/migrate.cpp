// Applying migrations over one blocking libpq connection. This is a one-shot
// command that runs before (and instead of) the server, on the main thread
// with no I/O threads at all, so the blocking API is the plain choice; it is
// also what the start-up ping uses. The pooled handle would not do: it runs
// every statement in autocommit mode on whichever connection is free, while a
// migration needs one session for its lock and its transactions.
#include "migrate/migrate.hpp"

#include <set>
#include <string>

#include "database/pg_message.hpp"
#include "migrate/session.hpp"

namespace kb::migrate {
namespace {

Result<void> Record(PGconn* conn, std::string_view version) {
  const std::string text(version);
  const char* values[] = {text.c_str()};
  Rows result(PQexecParams(conn,
                           "INSERT INTO schema_migrations (version, applied_at) "
                           "VALUES ($1, now())",
                           1, nullptr, values, nullptr, nullptr, 0),
              PQclear);
  if (result == nullptr) return Fail(database::TrimmedMessage(PQerrorMessage(conn)));
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    return Fail(database::TrimmedMessage(PQresultErrorMessage(result.get())));
  }
  return {};
}

// One migration and its schema_migrations row in one transaction; on failure
// the transaction is rolled back, so nothing of it stays.
Result<void> ApplyOne(PGconn* conn, const Migration& migration) {
  if (auto begun = Run(conn, "BEGIN"); !begun) return Fail(begun.error());
  auto applied = Run(conn, std::string(migration.sql));
  Result<void> recorded = applied ? Record(conn, migration.version) : Fail(applied.error());
  if (!recorded) {
    (void)Run(conn, "ROLLBACK");
    return recorded;
  }
  if (auto committed = Run(conn, "COMMIT"); !committed) return Fail(committed.error());
  return {};
}

}  // namespace

Result<int> Apply(const config::DatabaseConfig& database, std::span<const Migration> migrations,
                  logger::Logger& log) {
  auto conn = Open(database);
  if (!conn) return Fail(std::move(conn.error()));

  // The session lock is taken before the table is even created: two first
  // runs racing on CREATE TABLE IF NOT EXISTS could otherwise both try to
  // create it. It is released when the connection closes, also on failure.
  if (auto locked = Run(conn->get(), "SELECT pg_advisory_lock(" + std::to_string(kLockKey) + ")");
      !locked) {
    return Fail(Wrap("failed to take the migration lock", locked.error()));
  }
  if (auto created = Run(conn->get(),
                         "SET client_min_messages = warning;"
                         "CREATE TABLE IF NOT EXISTS schema_migrations ("
                         " version text PRIMARY KEY,"
                         " applied_at timestamptz NOT NULL DEFAULT now())");
      !created) {
    return Fail(Wrap("failed to create schema_migrations", created.error()));
  }
  auto rows = Run(conn->get(), "SELECT version FROM schema_migrations");
  if (!rows) return Fail(Wrap("failed to read schema_migrations", rows.error()));
  std::set<std::string, std::less<>> done;
  for (int row = 0; row < PQntuples(rows->get()); ++row)
    done.emplace(PQgetvalue(rows->get(), row, 0));

  int applied = 0;
  for (const Migration& migration : migrations) {
    if (done.contains(migration.version)) continue;
    log.Info("Applying migration ", migration.name);
    if (auto result = ApplyOne(conn->get(), migration); !result) {
      return Fail(Wrap("failed to apply migration " + std::string(migration.name), result.error()));
    }
    ++applied;
  }
  return applied;
}

}  // namespace kb::migrate
