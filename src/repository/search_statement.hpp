// The combined search's statements (db/queries/search_*.sql): the text for
// the filters given and the page asked for, and its bound values. Filters
// bind in the order text, category, address after the organization; the
// page's values follow. Every page statement gives at most Taken() rows (one
// more than the page, to tell whether a row follows it), each with the
// match's columns, then the number of every match, then the placement id.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/uuid.hpp"
#include "repository/arguments.hpp"
#include "models/page_keys.hpp"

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
  // A page of `limit` rows after `offset` matches, or after the row `after`
  // names (then offset is not used).
  SearchStatement(const Uuid& organizationID, const SearchFilters& filters, std::int64_t limit,
                  std::int64_t offset, const std::optional<models::SearchKey>& after);

  // Without filters every placement of the organization matches, and
  // FirstSql() pages any number of them (keyset from the start or the
  // cursor, or a numbered page from the kept counts). With filters it reads
  // at most kFewMatches + 1 of them, and only when it finds more does
  // ManySql() run: the ranked page for a numbered page, the keyset walk with
  // the filters after a cursor.
  bool Unfiltered() const;
  std::string_view FirstSql() const;
  std::string_view ManySql() const;
  // Whether ManySql() is planned per call: the ranked page's best plan
  // depends on the filter values.
  bool ManyPerCall() const;
  // The values of FirstSql() and ManySql().
  Arguments PageArguments() const;
  // The number of every match, for a ranked page that came back empty.
  std::string_view CountSql() const;
  Arguments CountArguments() const;

  // Rows a page statement gives at most: the page's and one more.
  std::int64_t Taken() const { return taken_; }

 private:
  unsigned filters_;              // bit 0 text, bit 1 category, bit 2 address
  Arguments matching_;  // the organization and the filters
  std::int64_t taken_;
  std::int64_t offset_;
  std::optional<models::SearchKey> after_;
};

}  // namespace kb::repository
