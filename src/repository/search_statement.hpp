// The combined search of items with the locations holding them: the statement
// text for the filters given and its bound values. Filters apply in the order
// text, category, address, each taking the next placeholder number after the
// organization ($1); the page window (its limit, then its offset) takes the
// two numbers after the filters. The page statements also carry the total
// number of matches as a sixteenth column, so one round trip answers a page;
// the count statement is for a ranked page that comes back empty. Without
// filters, the counted statement answers from the counts the database keeps
// per item.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/uuid.hpp"
#include "database/handle.hpp"

namespace kb::repository {

// An empty text leaves its filter out.
struct SearchFilters {
  std::string_view query;
  std::string_view category;
  std::string_view address;
};

// Column of the page statements holding the number of every match.
inline constexpr int kSearchTotalColumn = 15;

// The most matches the few-matches statement pages itself; past this number
// it gives kFewMatches + 1 as the count, beside a row of NULLs.
inline constexpr std::int64_t kFewMatches = 1000;

class SearchStatement {
 public:
  // The views in filters must outlive the statement.
  SearchStatement(const Uuid& organizationID, const SearchFilters& filters, std::int64_t limit,
                  std::int64_t offset);
  SearchStatement(const SearchStatement&) = delete;
  SearchStatement& operator=(const SearchStatement&) = delete;

  // For a search of at most kFewMatches matches: the page, each row with the
  // count; or, when the page is empty, one row of NULLs with the count. Binds
  // PageParams().
  std::string_view FewSql() const;
  // Whether no filter is given: then every placement of the organization
  // matches, and CountedSql() pages any number of them.
  bool Unfiltered() const;
  // For a search without filters, of any number of matches: the page, or one
  // row of NULLs, each row with the count, as FewSql(). Binds PageParams().
  std::string_view CountedSql() const;
  // The ranked page statement for any number of matches.
  std::string_view PageSql() const;
  std::span<const database::Param> PageParams() const;
  std::string_view CountSql() const;
  std::span<const database::Param> CountParams() const;

 private:
  unsigned filters_;  // bit 0 text, bit 1 category, bit 2 address
  std::size_t filterParams_;
  Uuid::Text organization_;
  std::string textPattern_;
  std::string addressPattern_;
  std::array<char, 24> limit_{};
  std::array<char, 24> offset_{};
  std::array<database::Param, 6> params_{};
};

}  // namespace kb::repository
