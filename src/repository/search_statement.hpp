// The combined search of items with the locations holding them: the statement
// text for the filters given and its bound values. Filters apply in the order
// text, category, address, each taking the next placeholder number after the
// organization ($1); the page window (its limit, then its offset) takes the
// two numbers after the filters. The page statements also carry the total
// number of matches as a sixteenth column, so one round trip answers a page;
// the count statement is for a ranked page that comes back empty. Without
// filters, the counted statement answers from the counts the database keeps
// per item and per item, location and bucket of placement ids.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/uuid.hpp"
#include "database/arguments.hpp"

namespace kb::repository {

// An empty text leaves its filter out.
struct SearchFilters {
  std::string_view query;
  std::string_view category;
  std::string_view address;
};

// The most matches the few-matches statement pages itself; past this number
// it gives kFewMatches + 1 as the count, beside a row of NULLs.
inline constexpr std::int64_t kFewMatches = 1000;

class SearchStatement {
 public:
  SearchStatement(const Uuid& organizationID, const SearchFilters& filters, std::int64_t limit,
                  std::int64_t offset);

  // For a search of at most kFewMatches matches: the page, each row with the
  // count; or, when the page is empty, one row of NULLs with the count. Binds
  // PageArguments().
  std::string_view FewSql() const;
  // Whether no filter is given: then every placement of the organization
  // matches, and CountedSql() pages any number of them.
  bool Unfiltered() const;
  // For a search without filters, of any number of matches: the page, or one
  // row of NULLs, each row with the count, as FewSql(). Binds PageArguments().
  std::string_view CountedSql() const;
  // The ranked page statement for any number of matches.
  std::string_view PageSql() const;
  database::Arguments PageArguments() const;
  std::string_view CountSql() const;
  database::Arguments CountArguments() const;

 private:
  unsigned filters_;              // bit 0 text, bit 1 category, bit 2 address
  database::Arguments matching_;  // the organization and the filters
  std::int64_t limit_;
  std::int64_t offset_;
};

}  // namespace kb::repository
