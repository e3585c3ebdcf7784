// Picks the combined search's statement texts. The files of db/queries are
// cut once per combination of filters and kind of page, and picked per call.
#include "repository/search_statement.hpp"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "repository/embedded_queries.hpp"
#include "repository/statement_text.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

constexpr unsigned kText = 1;
constexpr unsigned kCategory = 2;
constexpr unsigned kAddress = 4;
constexpr unsigned kCombinations = 8;

// How a page is asked for: from the start, after a cursor, or by number.
enum Kind : unsigned { kStart, kCursor, kNumbered, kKinds };

// The conditions of the texts for a combination of filters and a kind of
// page, and the placeholders in the order the values are bound.
struct Selection {
  std::vector<std::string_view> given;
  std::vector<std::string_view> parameters{"org"};
};

Selection SelectionFor(unsigned mask, Kind kind) {
  Selection s;
  if (mask & kText) s.given.push_back("text"), s.parameters.push_back("text");
  if (mask & kCategory) s.given.push_back("category"), s.parameters.push_back("category");
  if (mask & kAddress) s.given.push_back("address"), s.parameters.push_back("address");
  if (mask != 0) s.given.push_back("filtered");
  if (mask & (kText | kCategory)) s.given.push_back("by_items");
  s.parameters.push_back("taken");
  if (kind != kStart) s.given.push_back("positioned");
  if (kind == kCursor) {
    s.given.push_back("cursor");
    s.parameters.insert(s.parameters.end(), {"item_name", "location_name", "placement_id"});
  } else if (kind == kNumbered) {
    s.given.push_back("numbered");
    s.parameters.push_back("skipped");
  }
  return s;
}

std::string Cut(std::string_view file, unsigned mask, Kind kind) {
  const Selection s = SelectionFor(mask, kind);
  return StatementFor(EmbeddedQuery(file), s.given, s.parameters);
}

struct Texts {
  // The keyset walk: from the start or a numbered page without filters,
  // after a cursor with any.
  std::array<std::array<std::string, kKinds>, kCombinations> walk;
  // With filters: the few-matches page, numbered or after a cursor; the
  // ranked page; the count.
  std::array<std::array<std::string, kKinds>, kCombinations> few;
  std::array<std::string, kCombinations> ranked;
  std::array<std::string, kCombinations> count;
};

const Texts& StatementTexts() {
  static const Texts texts = [] {
    Texts built;
    for (unsigned mask = 0; mask < kCombinations; ++mask) {
      built.walk[mask][kCursor] = Cut("search_walk", mask, kCursor);
      if (mask == 0) {
        built.walk[mask][kStart] = Cut("search_walk", mask, kStart);
        built.walk[mask][kNumbered] = Cut("search_walk", mask, kNumbered);
        continue;
      }
      built.few[mask][kCursor] = Cut("search_few", mask, kCursor);
      built.few[mask][kNumbered] = Cut("search_few", mask, kNumbered);
      built.ranked[mask] = Cut("search_ranked", mask, kNumbered);
      const Selection s = SelectionFor(mask, kStart);
      const std::vector<std::string_view> matching(s.parameters.begin(), s.parameters.end() - 1);
      built.count[mask] = StatementFor(EmbeddedQuery("search_count"), s.given, matching);
    }
    return built;
  }();
  return texts;
}

}  // namespace

SearchStatement::SearchStatement(const Uuid& organizationID, const SearchFilters& filters,
                                 std::int64_t limit, std::int64_t offset,
                                 const std::optional<models::SearchKey>& after)
    : filters_(0),
      matching_(organizationID),
      taken_(limit == std::numeric_limits<std::int64_t>::max() ? limit : limit + 1),
      offset_(offset),
      after_(after) {
  if (!filters.query.empty()) {
    filters_ |= kText;
    matching_.Add(ContainsPattern(filters.query));
  }
  if (!filters.category.empty()) {
    filters_ |= kCategory;
    matching_.Add(filters.category);
  }
  if (!filters.address.empty()) {
    filters_ |= kAddress;
    matching_.Add(ContainsPattern(filters.address));
  }
}

bool SearchStatement::Unfiltered() const { return filters_ == 0; }

std::string_view SearchStatement::FirstSql() const {
  const Texts& texts = StatementTexts();
  if (after_) return Unfiltered() ? texts.walk[0][kCursor] : texts.few[filters_][kCursor];
  if (!Unfiltered()) return texts.few[filters_][kNumbered];
  return texts.walk[0][offset_ == 0 ? kStart : kNumbered];
}

std::string_view SearchStatement::ManySql() const {
  const Texts& texts = StatementTexts();
  return after_ ? texts.walk[filters_][kCursor] : texts.ranked[filters_];
}

bool SearchStatement::ManyPerCall() const { return !after_; }

Arguments SearchStatement::PageArguments() const {
  Arguments args = matching_;
  args.Add(taken_);
  if (after_) {
    args.Add(after_->ItemName).Add(after_->LocationName).Add(after_->PlacementID);
  } else if (!Unfiltered() || offset_ != 0) {
    args.Add(offset_);
  }
  return args;
}

std::string_view SearchStatement::CountSql() const { return StatementTexts().count[filters_]; }

Arguments SearchStatement::CountArguments() const { return matching_; }

}  // namespace kb::repository
