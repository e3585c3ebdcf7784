// The start-up comparison of the database's schema_migrations with the
// migrations built into the binary. A database that lacks one of them cannot
// serve this binary's statements; one with migrations the binary does not
// know has moved on to a newer release, whose instances should take over.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "config/config.hpp"
#include "migrate/migrations.hpp"

namespace kb::migrate {

struct SchemaComparison {
  // The name of the first embedded migration the database lacks.
  std::optional<std::string_view> firstMissing;
  // The versions recorded that no embedded migration has, in order.
  std::vector<std::string> unknown;
};

SchemaComparison CompareSchema(std::span<const Migration> embedded,
                               const std::set<std::string, std::less<>>& recorded);

// The versions schema_migrations records; none when the table is not there
// (a database never migrated). Errors read "failed to connect to database:
// ..." or "failed to read schema_migrations: ...".
Result<std::set<std::string, std::less<>>> RecordedVersions(const config::DatabaseConfig& database);

}  // namespace kb::migrate
