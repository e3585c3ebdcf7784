// Comparing schema_migrations with the embedded migrations.
#include "migrate/schema_check.hpp"

#include "migrate/session.hpp"

namespace kb::migrate {

// Start-up's schema check in two steps: the recorded versions are read over a short-lived blocking
// session, then compared in memory with the embedded list, in both directions. A missing migration
// and unknown versions are found independently, so one result can carry both.
SchemaComparison CompareSchema(std::span<const Migration> embedded,
                               const std::set<std::string, std::less<>>& recorded) {
  SchemaComparison comparison;
  std::set<std::string_view> known;
  for (const Migration& migration : embedded) {
    known.insert(migration.version);
    // Embedded 0001, 0002, 0003 against recorded 0001, 0003 gives the name of 0002: a gap counts
    // even when later versions are recorded.
    if (!comparison.firstMissing && !recorded.contains(migration.version)) {
      comparison.firstMissing = migration.name;
    }
  }
  for (const std::string& version : recorded) {
    if (!known.contains(version)) comparison.unknown.push_back(version);
  }
  return comparison;
}

Result<std::set<std::string, std::less<>>> RecordedVersions(
    const config::DatabaseConfig& database) {
  auto conn = Open(database);
  if (!conn) return Fail(std::move(conn.error()));
  // The table is looked up first: reading a table that is not there fails.
  std::set<std::string, std::less<>> versions;
  auto present = Run(conn->get(), "SELECT to_regclass('schema_migrations') IS NOT NULL");
  if (!present) return Fail(Wrap("failed to read schema_migrations", present.error()));
  // A boolean arrives as the text t or f; on f the empty set makes the first embedded migration
  // the missing one.
  if (std::string_view(PQgetvalue(present->get(), 0, 0)) != "t") return versions;
  auto recorded = Run(conn->get(), "SELECT version FROM schema_migrations");
  if (!recorded) return Fail(Wrap("failed to read schema_migrations", recorded.error()));
  for (int row = 0; row < PQntuples(recorded->get()); ++row) {
    versions.emplace(PQgetvalue(recorded->get(), row, 0));
  }
  return versions;
}

}  // namespace kb::migrate
