// The combined search statement: placeholder numbers per filter combination,
// the bound values in order, and the page window after the filters.
#include "repository/search_statement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kb::repository {
namespace {

// The page statement for item conditions, location conditions and the
// placeholder numbers of the limit and the offset.
std::string PageText(const std::string& items, const std::string& locations, int limit,
                     int offset) {
  // Appended piecewise: g++ 12 warns falsely on "$" + std::to_string(...).
  std::string l = "$";
  // With limit 2 this gives "$2::bigint".
  l.append(std::to_string(limit)).append("::bigint");
  std::string o = "$";
  o.append(std::to_string(offset)).append("::bigint");
  // Without an item filter the matches are counted per item id first.
  std::string groups;
  // With no item filter, the matches are counted per item id without the ranked locations, so the
  // location conditions have to be repeated in this count. The sums are then taken per rank, since
  // items of the same name share one.
  if (items.empty()) {
    groups.append(
        "), item_counts AS (SELECT ip.item_id, count(*) AS matches FROM items i JOIN "
        "item_placements ip ON i.id = ip.item_id JOIN storage_locations sl ON ip.location_id = "
        "sl.id WHERE i.organization_id = $1 AND ip.organization_id = $1 AND sl.organization_id = "
        "$1");
    // Each condition begins with " AND ", so it must follow the WHERE directly and come before
    // GROUP BY.
    groups.append(locations);
    groups.append(
        " GROUP BY ip.item_id), item_groups AS (SELECT ri.item_rank, sum(ic.matches)::bigint AS "
        "matches FROM item_counts ic JOIN ranked_items ri ON ri.id = ic.item_id GROUP BY "
        "ri.item_rank");
  } else {
    // With an item filter, both ranked lists are already narrowed by their conditions, and joining
    // them is enough to count.
    groups.append(
        "), item_groups AS (SELECT ri.item_rank, count(*) AS matches FROM ranked_items ri JOIN "
        "item_placements ip ON ip.organization_id = $1 AND ip.item_id = ri.id JOIN "
        "ranked_locations rl ON rl.id = ip.location_id GROUP BY ri.item_rank");
  }
  // Whole groups are chosen by running totals first, then single rows are cut to the window. Take
  // groups of 30 and 40 matches, limit 25, offset 50: the first ends at 30 and is dropped, the
  // second starts after 30 and reaches 70, so it is kept. Its rows are numbered 31 to 70, and 51
  // to 70 remain. Limit and offset are never added together, so large values cannot overflow in a
  // sum.
  return "WITH ranked_items AS NOT MATERIALIZED (SELECT i.id, rank() OVER (ORDER BY "
         "left(i.name, 512), i.name) AS item_rank FROM items i WHERE i.organization_id = $1" +
         items +
         "), ranked_locations AS NOT MATERIALIZED (SELECT sl.id, rank() OVER (ORDER BY "
         "left(sl.name, 512), sl.name) AS location_rank FROM storage_locations sl WHERE "
         "sl.organization_id = $1" +
         locations + groups +
         "), counted AS (SELECT item_rank, matches, "
         "sum(matches) OVER (ORDER BY item_rank) - matches AS matches_before, sum(matches) OVER "
         "() AS total_count FROM item_groups), chosen AS (SELECT item_rank, matches_before, "
         "total_count FROM counted WHERE matches_before + matches > " +
         o + " AND matches_before - " + o + " < " + l +
         "), page AS (SELECT ip.id AS placement_id, ip.item_id, ip.location_id, ip.quantity, "
         "c.item_rank, rl.location_rank, c.total_count, c.matches_before + row_number() OVER "
         "(PARTITION BY c.item_rank ORDER BY rl.location_rank, ip.id) AS row_position FROM "
         "chosen c JOIN ranked_items ri ON ri.item_rank = c.item_rank JOIN item_placements ip ON "
         "ip.organization_id = $1 AND ip.item_id = ri.id JOIN ranked_locations rl ON rl.id = "
         "ip.location_id) SELECT i.id, "
         "i.organization_id, i.name, i.description, i.category, i.created_at, sl.id, "
         "sl.organization_id, sl.parent_id, sl.name, sl.address, sl.type, sl.coordinates, "
         "sl.created_at, page.quantity, page.total_count::bigint FROM page JOIN items i ON "
         "i.organization_id = $1 AND i.id = page.item_id JOIN storage_locations sl ON "
         "sl.organization_id = $1 AND sl.id = page.location_id WHERE "
         "page.row_position > " +
         o + " AND page.row_position - " + o + " <= " + l +
         " ORDER BY page.item_rank, page.location_rank, page.placement_id";
}
// The text ends inside its WHERE clause, so the item and location conditions can be appended as
// they are.
constexpr std::string_view kCount =
    "SELECT count(*) FROM items i JOIN item_placements ip ON i.id = ip.item_id JOIN "
    "storage_locations sl ON ip.location_id = sl.id WHERE i.organization_id = $1 AND "
    "ip.organization_id = $1 AND sl.organization_id = $1";
constexpr std::string_view kOrg = "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d";

// NULL gets a visible mark of its own, so that it cannot pass for an empty text.
std::vector<std::string> Values(std::span<const database::Param> params) {
  std::vector<std::string> out;
  for (const auto& p : params) out.push_back(p ? std::string(*p) : std::string("<NULL>"));
  return out;
}

// The filters are given in the order text, category, address. An empty string means that the
// filter is not set and takes no placeholder.
struct Case {
  const char* name;
  SearchFilters filters;
  std::string itemConditions;
  std::string locationConditions;
  std::vector<std::string> filterValues;  // after the organization
  int limit;                              // placeholder numbers of the window
  int offset;
};

TEST(SearchStatement, PlaceholdersFollowTheGivenFilters) {
  // The organization is $1, the filters that are given take the next numbers without gaps, and
  // limit and offset follow. With all three set, text is $2, category $3, address $4, limit $5 and
  // offset $6. The text pattern is bound once although two columns use its number. Text and
  // address are wrapped in percent signs, while category is compared whole.
  const Case cases[] = {
      {"none", {}, "", "", {}, 2, 3},
      {"text",
       {"bolt", "", ""},
       " AND (i.name ILIKE $2 OR i.description ILIKE $2)",
       "",
       {"%bolt%"},
       3,
       4},
      {"category", {"", "Tools", ""}, " AND i.category = $2", "", {"Tools"}, 3, 4},
      {"address", {"", "", "Main St"}, "", " AND sl.address ILIKE $2", {"%Main St%"}, 3, 4},
      {"text+category",
       {"bolt", "Tools", ""},
       " AND (i.name ILIKE $2 OR i.description ILIKE $2) AND i.category = $3",
       "",
       {"%bolt%", "Tools"},
       4,
       5},
      {"text+address",
       {"bolt", "", "Main"},
       " AND (i.name ILIKE $2 OR i.description ILIKE $2)",
       " AND sl.address ILIKE $3",
       {"%bolt%", "%Main%"},
       4,
       5},
      {"category+address",
       {"", "Tools", "Main"},
       " AND i.category = $2",
       " AND sl.address ILIKE $3",
       {"Tools", "%Main%"},
       4,
       5},
      {"all",
       {"bolt", "Tools", "Main"},
       " AND (i.name ILIKE $2 OR i.description ILIKE $2) AND i.category = $3",
       " AND sl.address ILIKE $4",
       {"%bolt%", "Tools", "%Main%"},
       5,
       6},
  };
  const Uuid org = *Uuid::Parse(kOrg);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit of 25 and the offset of 50 differ, so swapped arguments would be noticed.
    const SearchStatement statement(org, c.filters, 25, 50);
    EXPECT_EQ(statement.PageSql(),
              PageText(c.itemConditions, c.locationConditions, c.limit, c.offset));
    // The count shares the conditions and their numbers with the page statement but has no window.
    EXPECT_EQ(statement.CountSql(), std::string(kCount) + c.itemConditions + c.locationConditions);

    std::vector<std::string> filterParams{std::string(kOrg)};
    filterParams.insert(filterParams.end(), c.filterValues.begin(), c.filterValues.end());
    EXPECT_EQ(Values(statement.CountParams()), filterParams);
    // The parameters of the count are the front part of the page's, so the same list is extended
    // by the limit and then the offset.
    filterParams.push_back("25");
    filterParams.push_back("50");
    EXPECT_EQ(Values(statement.PageParams()), filterParams);
  }
}

TEST(SearchStatement, CallerTextIsBoundVerbatimNeverPartOfTheText) {
  // The text holds a quote, both ILIKE wildcards and a comment mark; the address is a single
  // backslash.
  const std::string query = "50%_off' OR 1=1 --";
  const std::string address = "\\";
  const SearchStatement statement(*Uuid::Parse(kOrg), {query, " ", address}, 1, 0);
  EXPECT_EQ(statement.PageSql().find("OR 1=1"), std::string_view::npos);
  // The values arrive unchanged but for the surrounding percent signs, so the backslash becomes
  // three characters. The category of one space counts as a given filter and is bound as it is.
  EXPECT_EQ(Values(statement.CountParams()),
            (std::vector<std::string>{std::string(kOrg), "%" + query + "%", " ", "%\\%"}));
}

TEST(SearchStatement, WindowBoundsAtTheEdgesOfTheRange) {
  // Both are the largest 64-bit signed value and must be written out in full, with no rounding or
  // wrapping.
  const SearchStatement statement(*Uuid::Parse(kOrg), {}, 9223372036854775807, 9223372036854775807);
  EXPECT_EQ(
      Values(statement.PageParams()),
      (std::vector<std::string>{std::string(kOrg), "9223372036854775807", "9223372036854775807"}));
}

}  // namespace
}  // namespace kb::repository
