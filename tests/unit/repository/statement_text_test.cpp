// The statement texts cut from db/queries: lines kept by their conditions,
// placeholders numbered in the order the values are bound; and every text
// the combined search picks names exactly the values it binds.
#include "repository/statement_text.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "repository/search_statement.hpp"

namespace kb::repository {
namespace {

TEST(StatementTextTest, KeepsTheLinesWhoseConditionsHoldAndNumbersThePlaceholders) {
  constexpr std::string_view kSource =
      "-- a comment line goes\n"
      "SELECT $b, $a\n"
      "  FROM t  --if x\n"
      "  FROM u  --if !x\n"
      "WHERE c = $c  --if x !y\n"
      "\n"
      "AND d::text = $d  --if y\n";
  const std::string_view order[] = {"a", "b", "c", "d"};
  struct Case {
    std::vector<std::string_view> given;
    std::string text;
  };
  const Case cases[] = {
      {{}, "SELECT $2, $1\n  FROM u"},
      {{"x"}, "SELECT $2, $1\n  FROM t\nWHERE c = $3"},
      {{"x", "y"}, "SELECT $2, $1\n  FROM t\nAND d::text = $4"},
      {{"y"}, "SELECT $2, $1\n  FROM u\nAND d::text = $4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatementFor(kSource, c.given, order), c.text);
  }
}

TEST(StatementTextTest, LeavesUnlistedPlaceholdersAsWritten) {
  const std::string_view order[] = {"a"};
  EXPECT_EQ(StatementFor("SELECT $a, $zz, $1", {}, order), "SELECT $1, $zz, $1");
}

// The numbers a text uses are exactly 1 to the count of values bound, and
// no named placeholder is left.
void ExpectBindsExactly(std::string_view sql, std::size_t values) {
  const std::string text(sql);
  ASSERT_FALSE(text.empty());
  EXPECT_FALSE(std::regex_search(text, std::regex(R"(\$[a-z_])"))) << text;
  std::set<std::size_t> used;
  const std::regex number(R"(\$([0-9]+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
       it != std::sregex_iterator(); ++it) {
    used.insert(std::stoul((*it)[1]));
  }
  ASSERT_EQ(used.size(), values) << text;
  EXPECT_EQ(*used.rbegin(), values) << text;
}

TEST(StatementTextTest, EverySearchTextNamesTheValuesItBinds) {
  const std::optional<models::SearchKey> cursor = models::SearchKey{"item", "location", Uuid()};
  for (unsigned mask = 0; mask < 8; ++mask) {
    const SearchFilters filters{mask & 1 ? "text" : "", mask & 2 ? "category" : "",
                                mask & 4 ? "address" : ""};
    SCOPED_TRACE(mask);
    for (const std::int64_t offset : {0, 40}) {
      for (const auto& after : {std::optional<models::SearchKey>(), cursor}) {
        const SearchStatement statement(Uuid(), filters, 20, offset, after);
        const std::size_t values = statement.PageArguments().Size();
        ExpectBindsExactly(statement.FirstSql(), values);
        if (mask != 0) ExpectBindsExactly(statement.ManySql(), values);
        if (mask != 0) ExpectBindsExactly(statement.CountSql(), statement.CountArguments().Size());
      }
    }
  }
}

}  // namespace
}  // namespace kb::repository
