// Builds the combined search statements. There are eight filter combinations,
// so the texts are composed once and picked per call.
#include "repository/search_statement.hpp"

#include <charconv>

namespace kb::repository {

namespace {

constexpr unsigned kText = 1;
constexpr unsigned kCategory = 2;
constexpr unsigned kAddress = 4;
constexpr unsigned kCombinations = 8;

// The page is chosen on narrow rows (placement id, the two sort keys, the
// window count) in subqueries and only its rows are joined to their item and
// location afterwards. The count needs every match anyway: with the window and
// the LIMIT at one level the planner picks fast-start plans (nested loops in
// item name order) that cannot stop early, and sorting full rows for a deep
// offset spills far more than sorting the keys.
constexpr std::string_view kPageColumns =
    "SELECT i.id, i.organization_id, i.name, i.description, i.category, i.created_at, sl.id, "
    "sl.organization_id, sl.parent_id, sl.name, sl.address, sl.type, sl.coordinates, "
    "sl.created_at, ip.quantity, page.total_count FROM (SELECT placement_id, item_name, "
    "location_name, total_count FROM (";
constexpr std::string_view kColumns =
    "SELECT ip.id AS placement_id, i.name AS item_name, sl.name AS location_name, count(*) OVER "
    "() AS total_count";
constexpr std::string_view kPageRows =
    ") page JOIN item_placements ip ON ip.id = page.placement_id JOIN items i ON i.id = "
    "ip.item_id JOIN storage_locations sl ON sl.id = ip.location_id ORDER BY page.item_name, "
    "page.location_name, page.placement_id";
constexpr std::string_view kCountColumns = "SELECT count(*)";
constexpr std::string_view kJoins =
    " FROM items i JOIN item_placements ip ON i.id = ip.item_id JOIN storage_locations sl ON "
    "ip.location_id = sl.id WHERE i.organization_id = $1 AND sl.organization_id = $1";

// The WHERE conditions of the filters in mask, and the next free placeholder.
int AppendConditions(std::string& sql, unsigned mask) {
  int next = 2;
  if (mask & kText) {
    const std::string n = std::to_string(next++);
    sql.append(" AND (i.name ILIKE $").append(n).append(" OR i.description ILIKE $").append(n);
    sql += ')';
  }
  if (mask & kCategory) sql.append(" AND i.category = $").append(std::to_string(next++));
  if (mask & kAddress) sql.append(" AND sl.address ILIKE $").append(std::to_string(next++));
  return next;
}

struct Texts {
  std::array<std::string, kCombinations> page;
  std::array<std::string, kCombinations> count;
};

const Texts& StatementTexts() {
  static const Texts texts = [] {
    Texts built;
    for (unsigned mask = 0; mask < kCombinations; ++mask) {
      std::string& page = built.page[mask];
      page.append(kPageColumns).append(kColumns).append(kJoins);
      const int next = AppendConditions(page, mask);
      // The placement id breaks ties so consecutive pages never overlap or skip.
      page.append(") matches ORDER BY item_name, location_name, placement_id LIMIT $")
          .append(std::to_string(next))
          .append(" OFFSET $")
          .append(std::to_string(next + 1))
          .append(kPageRows);

      std::string& count = built.count[mask];
      count.append(kCountColumns).append(kJoins);
      AppendConditions(count, mask);
    }
    return built;
  }();
  return texts;
}

std::string Pattern(std::string_view text) {
  std::string pattern;
  pattern.reserve(text.size() + 2);
  pattern.append("%").append(text).append("%");
  return pattern;
}

database::Param Decimal(std::array<char, 24>& buffer, std::int64_t value) {
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)ec;  // 24 characters hold every 64-bit value
  return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

}  // namespace

SearchStatement::SearchStatement(const Uuid& organizationID, const SearchFilters& filters,
                                 std::int64_t limit, std::int64_t offset)
    : filters_(0), filterParams_(1), organization_(organizationID.ToChars()) {
  params_[0] = std::string_view(organization_.data(), organization_.size());
  if (!filters.query.empty()) {
    filters_ |= kText;
    textPattern_ = Pattern(filters.query);
    params_[filterParams_++] = std::string_view(textPattern_);
  }
  if (!filters.category.empty()) {
    filters_ |= kCategory;
    params_[filterParams_++] = filters.category;
  }
  if (!filters.address.empty()) {
    filters_ |= kAddress;
    addressPattern_ = Pattern(filters.address);
    params_[filterParams_++] = std::string_view(addressPattern_);
  }
  params_[filterParams_] = Decimal(limit_, limit);
  params_[filterParams_ + 1] = Decimal(offset_, offset);
}

std::string_view SearchStatement::PageSql() const { return StatementTexts().page[filters_]; }

std::span<const database::Param> SearchStatement::PageParams() const {
  return {params_.data(), filterParams_ + 2};
}

std::string_view SearchStatement::CountSql() const { return StatementTexts().count[filters_]; }

std::span<const database::Param> SearchStatement::CountParams() const {
  return {params_.data(), filterParams_};
}

}  // namespace kb::repository
