// The migrations the build embeds: every file of db/migrations, in version
// order, with its text intact.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "migrate/migrations.hpp"

namespace kb::migrate {
namespace {

// Versions are compared as text. That agrees with numeric order because each has the same width of
// four characters; without equal widths, "10" would sort before "9".
TEST(EmbeddedMigrations, OrderedUniqueAndNamedByVersion) {
  const auto migrations = Embedded();
  ASSERT_FALSE(migrations.empty());
  std::set<std::string_view> versions;
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    const Migration& m = migrations[i];
    EXPECT_EQ(m.version.size(), 4u) << m.name;
    EXPECT_TRUE(m.name.starts_with(std::string(m.version) + "_")) << m.name;
    // insert reports false in second when the version is already in the set.
    EXPECT_TRUE(versions.insert(m.version).second) << "repeated version " << m.version;
    if (i > 0) {
      EXPECT_LT(migrations[i - 1].version, m.version);
    }
    EXPECT_FALSE(m.sql.empty()) << m.name;
    // A NUL would end the script early for code that reads it as a C string.
    EXPECT_EQ(m.sql.find('\0'), std::string_view::npos) << m.name;
  }
}

TEST(EmbeddedMigrations, TheFirstCreatesTheTablesAndTheSearchOneTheExtension) {
  const auto migrations = Embedded();
  // Stops the test here if there are fewer than two, since the lines below index 0 and 1.
  ASSERT_GE(migrations.size(), 2u);
  EXPECT_EQ(migrations[0].version, "0001");
  EXPECT_NE(migrations[0].sql.find("CREATE TABLE"), std::string_view::npos);
  EXPECT_NE(migrations[1].sql.find("pg_trgm"), std::string_view::npos);
}

}  // namespace
}  // namespace kb::migrate
