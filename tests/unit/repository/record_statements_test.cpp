// The statements a stored record gives by its descriptor: every placeholder
// of its INSERT and UPDATE has an argument and every argument a placeholder,
// created_at is never changed, and free-form members are sent in their
// stored text.
#include "repository/record_statements.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace kb::repository {
namespace {

// The placeholder numbers a statement text uses.
std::set<std::size_t> PlaceholdersIn(const std::string& sql) {
  std::set<std::size_t> numbers;
  const std::regex placeholder(R"(\$([0-9]+))");
  for (auto it = std::sregex_iterator(sql.begin(), sql.end(), placeholder);
       it != std::sregex_iterator(); ++it) {
    numbers.insert(std::stoul((*it)[1]));
  }
  return numbers;
}

std::set<std::size_t> OneTo(std::size_t n) {
  std::set<std::size_t> numbers;
  for (std::size_t i = 1; i <= n; ++i) numbers.insert(i);
  return numbers;
}

template <class Record>
void ExpectStatementsMatchTheirArguments(std::size_t keys) {
  const Record record{};
  const std::string insert = InsertOf<Record>("t");
  EXPECT_EQ(PlaceholdersIn(insert), OneTo(ArgumentsOf(record).Size())) << insert;
  const std::string update = UpdateOf<Record>("t", keys);
  EXPECT_EQ(PlaceholdersIn(update), OneTo(ChangeArgumentsOf(record).Size())) << update;
  EXPECT_EQ(update.find("created_at"), std::string::npos) << update;
  EXPECT_EQ(ChangeArgumentsOf(record).Size() + 1, ArgumentsOf(record).Size());
  // The guarded update binds the change, then the values it must still find.
  const std::string guarded = UpdateIfUnchangedOf<Record>("t", keys);
  auto args = ChangeArgumentsOf(record);
  AddUnchangedArguments(args, record, keys);
  EXPECT_EQ(PlaceholdersIn(guarded), OneTo(args.Size())) << guarded;
  EXPECT_EQ(guarded.find("created_at"), std::string::npos) << guarded;
}

TEST(RecordStatements, PlaceholdersAndArgumentsMatch) {
  ExpectStatementsMatchTheirArguments<models::Organization>(1);
  ExpectStatementsMatchTheirArguments<models::Item>(2);
  ExpectStatementsMatchTheirArguments<models::StorageLocation>(2);
  ExpectStatementsMatchTheirArguments<models::User>(1);
  ExpectStatementsMatchTheirArguments<models::ItemPlacement>(2);
}

// The guard compares each member the update sets, NULL included, and nothing
// else: the keys already name the row.
TEST(RecordStatements, TheUnchangedConditionComparesEverySetMember) {
  EXPECT_EQ(UnchangedCondition<models::Item>(2, 5),
            "name IS NOT DISTINCT FROM $5 AND description IS NOT DISTINCT FROM $6 AND "
            "category IS NOT DISTINCT FROM $7");
}

// The keys name the row; every other member but created_at is set.
TEST(RecordStatements, UpdateNamesTheRowByItsKeys) {
  const std::string update = UpdateOf<models::Item>("items", 2);
  const auto where = update.find(" WHERE ");
  ASSERT_NE(where, std::string::npos);
  const std::string set = update.substr(0, where);
  const std::string condition = update.substr(where);
  for (const char* column : {"name", "description", "category"}) {
    EXPECT_NE(set.find(std::string(column) + " = $"), std::string::npos) << column;
  }
  EXPECT_NE(condition.find("id = $1"), std::string::npos);
  EXPECT_NE(condition.find("organization_id = $2"), std::string::npos);
  EXPECT_EQ(set.find("organization_id"), std::string::npos);
}

// Settings (jsonb) store JSON null when absent, coordinates (text) the empty
// text; present objects go as compact JSON with sorted keys.
TEST(RecordStatements, FreeFormMembersInTheirStoredText) {
  models::Organization org;
  models::StorageLocation location;
  auto orgArgs = ArgumentsOf(org);
  auto locationArgs = ArgumentsOf(location);
  EXPECT_EQ(orgArgs.Params()[3], "null");
  EXPECT_EQ(locationArgs.Params()[6], "");
  EXPECT_FALSE(locationArgs.Params()[2]);  // no parent: NULL
  org.Settings = models::JSON{{"b", 1}, {"a", "x"}};
  location.Coordinates = models::JSON{{"lng", 13.4}, {"lat", 52.5}};
  orgArgs = ArgumentsOf(org);
  locationArgs = ArgumentsOf(location);
  EXPECT_EQ(orgArgs.Params()[3], R"({"a":"x","b":1})");
  EXPECT_EQ(locationArgs.Params()[6], R"({"lat":52.5,"lng":13.4})");
}

}  // namespace
}  // namespace kb::repository
