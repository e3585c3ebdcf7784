// The settings table that --help prints and loading takes defaults from.
#include "config/settings.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace kb::config {
namespace {

TEST(Settings, NamesAreUniqueAndEveryRowSaysWhatItMeans) {
  std::set<std::string_view> names;
  for (const Setting& setting : Settings()) {
    // A set's insert reports false in second when the name is already there, so a repeated row
    // fails here and prints its name.
    EXPECT_TRUE(names.insert(setting.name).second) << setting.name;
    EXPECT_FALSE(setting.meaning.empty()) << setting.name;
  }
}

TEST(Settings, DefaultsComeFromTheTable) {
  EXPECT_EQ(DefaultOf("SERVER_PORT"), "8080");
  EXPECT_EQ(DefaultOf("DB_SSLMODE"), "disable");
  EXPECT_EQ(DefaultOf("JWT_SECRET"), "");
}

TEST(SettingsDeathTest, ANameMissingFromTheTableStopsAtOnce) {
  // The call runs in a child process, which must die with this text on stderr; the test process
  // carries on.
  EXPECT_DEATH(DefaultOf("NO_SUCH_SETTING"), "NO_SUCH_SETTING is missing from the settings table");
}

}  // namespace
}  // namespace kb::config
