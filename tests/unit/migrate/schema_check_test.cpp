// The comparison of schema_migrations with the embedded migrations.
#include <gtest/gtest.h>

#include <array>

#include "migrate/schema_check.hpp"

namespace kb::migrate {
namespace {

// Hands CompareSchema three embedded migrations and a table of recorded version sets, then checks
// both halves of the result: the name of the first embedded migration that is not recorded, and
// the recorded versions that no embedded migration has.
constexpr std::array<Migration, 3> kEmbedded{
    {{"0001", "0001_init", "x"}, {"0002", "0002_more", "x"}, {"0003", "0003_last", "x"}}};

TEST(CompareSchema, NamesTheFirstMissingAndEveryUnknownVersion) {
  const struct {
    std::set<std::string, std::less<>> recorded;
    std::optional<std::string_view> firstMissing;
    // Expected in ascending order: 0005 is listed before 0004 in its row, but the set sorts them.
    std::vector<std::string> unknown;
  } cases[] = {
      {{"0001", "0002", "0003"}, std::nullopt, {}},
      {{}, "0001_init", {}},
      {{"0001", "0003"}, "0002_more", {}},
      {{"0001", "0002"}, "0003_last", {}},
      {{"0001", "0002", "0003", "0005", "0004"}, std::nullopt, {"0004", "0005"}},
      {{"0001", "0004"}, "0002_more", {"0004"}},
  };
  for (const auto& c : cases) {
    const SchemaComparison comparison = CompareSchema(kEmbedded, c.recorded);
    EXPECT_EQ(comparison.firstMissing, c.firstMissing);
    EXPECT_EQ(comparison.unknown, c.unknown);
  }
}

}  // namespace
}  // namespace kb::migrate
