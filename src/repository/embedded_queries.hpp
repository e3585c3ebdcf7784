// The statements of db/queries/*.sql, embedded at build time (the build
// generates the definition): each file's text by its name without ".sql".
#pragma once

#include <string_view>

namespace kb::repository {

// The text of db/queries/<name>.sql; empty for a name with no file.
std::string_view EmbeddedQuery(std::string_view name);

}  // namespace kb::repository
