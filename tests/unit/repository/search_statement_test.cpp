// The combined search statement: placeholder numbers per filter combination,
// the bound values in order, and the page window after the filters.
#include "repository/search_statement.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kb::repository {
namespace {

constexpr std::string_view kSelect =
    "SELECT i.id, i.organization_id, i.name, i.description, i.category, i.created_at, sl.id, "
    "sl.organization_id, sl.parent_id, sl.name, sl.address, sl.type, sl.coordinates, "
    "sl.created_at, ip.quantity, page.total_count FROM (SELECT placement_id, item_name, "
    "location_name, total_count FROM (SELECT ip.id AS placement_id, i.name AS item_name, sl.name "
    "AS location_name, count(*) OVER () AS total_count FROM items i JOIN item_placements ip ON "
    "i.id = ip.item_id JOIN storage_locations sl ON ip.location_id = sl.id WHERE "
    "i.organization_id = $1 AND sl.organization_id = $1";
constexpr std::string_view kPageRows =
    ") page JOIN item_placements ip ON ip.id = page.placement_id JOIN items i ON i.id = "
    "ip.item_id JOIN storage_locations sl ON sl.id = ip.location_id ORDER BY page.item_name, "
    "page.location_name, page.placement_id";
constexpr std::string_view kCount =
    "SELECT count(*) FROM items i JOIN item_placements ip ON i.id = ip.item_id JOIN "
    "storage_locations sl ON ip.location_id = sl.id WHERE i.organization_id = $1 AND "
    "sl.organization_id = $1";
constexpr std::string_view kOrg = "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d";

std::vector<std::string> Values(std::span<const database::Param> params) {
  std::vector<std::string> out;
  for (const auto& p : params) out.push_back(p ? std::string(*p) : std::string("<NULL>"));
  return out;
}

struct Case {
  const char* name;
  SearchFilters filters;
  std::string conditions;
  std::vector<std::string> filterValues;  // after the organization
  std::string window;
};

TEST(SearchStatement, PlaceholdersFollowTheGivenFilters) {
  const Case cases[] = {
      {"none", {}, "", {}, " LIMIT $2 OFFSET $3"},
      {"text", {"bolt", "", ""}, " AND (i.name ILIKE $2 OR i.description ILIKE $2)",
       {"%bolt%"}, " LIMIT $3 OFFSET $4"},
      {"category", {"", "Tools", ""}, " AND i.category = $2", {"Tools"}, " LIMIT $3 OFFSET $4"},
      {"address", {"", "", "Main St"}, " AND sl.address ILIKE $2", {"%Main St%"},
       " LIMIT $3 OFFSET $4"},
      {"text+category", {"bolt", "Tools", ""},
       " AND (i.name ILIKE $2 OR i.description ILIKE $2) AND i.category = $3",
       {"%bolt%", "Tools"}, " LIMIT $4 OFFSET $5"},
      {"text+address", {"bolt", "", "Main"},
       " AND (i.name ILIKE $2 OR i.description ILIKE $2) AND sl.address ILIKE $3",
       {"%bolt%", "%Main%"}, " LIMIT $4 OFFSET $5"},
      {"category+address", {"", "Tools", "Main"},
       " AND i.category = $2 AND sl.address ILIKE $3", {"Tools", "%Main%"},
       " LIMIT $4 OFFSET $5"},
      {"all", {"bolt", "Tools", "Main"},
       " AND (i.name ILIKE $2 OR i.description ILIKE $2) AND i.category = $3 AND sl.address "
       "ILIKE $4",
       {"%bolt%", "Tools", "%Main%"}, " LIMIT $5 OFFSET $6"},
  };
  const Uuid org = *Uuid::Parse(kOrg);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SearchStatement statement(org, c.filters, 25, 50);
    EXPECT_EQ(statement.PageSql(), std::string(kSelect) + c.conditions +
                                       ") matches ORDER BY item_name, location_name, placement_id" + c.window +
                                       std::string(kPageRows));
    EXPECT_EQ(statement.CountSql(), std::string(kCount) + c.conditions);

    std::vector<std::string> filterParams{std::string(kOrg)};
    filterParams.insert(filterParams.end(), c.filterValues.begin(), c.filterValues.end());
    EXPECT_EQ(Values(statement.CountParams()), filterParams);
    filterParams.push_back("25");
    filterParams.push_back("50");
    EXPECT_EQ(Values(statement.PageParams()), filterParams);
  }
}

TEST(SearchStatement, CallerTextIsBoundVerbatimNeverPartOfTheText) {
  const std::string query = "50%_off' OR 1=1 --";
  const std::string address = "\\";
  const SearchStatement statement(*Uuid::Parse(kOrg), {query, " ", address}, 1, 0);
  EXPECT_EQ(statement.PageSql().find("OR 1=1"), std::string_view::npos);
  EXPECT_EQ(Values(statement.CountParams()),
            (std::vector<std::string>{std::string(kOrg), "%" + query + "%", " ", "%\\%"}));
}

TEST(SearchStatement, WindowBoundsAtTheEdgesOfTheRange) {
  const SearchStatement statement(*Uuid::Parse(kOrg), {}, 9223372036854775807,
                                  9223372036854775807);
  EXPECT_EQ(Values(statement.PageParams()),
            (std::vector<std::string>{std::string(kOrg), "9223372036854775807",
                                      "9223372036854775807"}));
}

}  // namespace
}  // namespace kb::repository
