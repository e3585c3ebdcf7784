// The schema migrations compiled into the binary: db/migrations/NNNN_*.sql,
// embedded at build time (the build generates their definition), in the
// order of their version numbers.
#pragma once

#include <span>
#include <string_view>

namespace kb::migrate {

struct Migration {
  std::string_view version;  // "0002": the digits before the first '_'
  std::string_view name;     // "0002_search_indexes": the file name without .sql
  std::string_view sql;      // the file's text, run as one batch
};

// Every embedded migration, ordered by version; versions are unique.
std::span<const Migration> Embedded();

}  // namespace kb::migrate
