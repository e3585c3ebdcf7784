// Reading settings: getEnv, getEnvAsInt, list splitting and applying the .env
// variables without ever overriding the environment.
#include "config/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/dotenv.hpp"

namespace kb::config {
namespace {

// Checks how settings are read from the process environment and how parsed .env pairs are put into
// it. The tests set real variables through Set, call the function and compare the result, then
// unset what they used, because the environment is shared by the whole process. Reading treats an
// empty variable as unset, while applying pairs treats it as present, and the cases keep these two
// rules apart.
constexpr const char* kVar = "KB_UNIT_ENV_VALUE";

// nullopt removes the variable, while an empty string leaves it present with no text. The tests
// depend on that difference.
void Set(const char* key, std::optional<std::string> value) {
  if (value) {
    ::setenv(key, value->c_str(), 1);
  } else {
    ::unsetenv(key);
  }
}

TEST(GetEnv, UnsetOrEmptyGivesDefault) {
  Set(kVar, std::nullopt);
  EXPECT_EQ(getEnv(kVar, "dflt"), "dflt");
  Set(kVar, "");
  EXPECT_EQ(getEnv(kVar, "dflt"), "dflt");
  // Spaces are content, so the value comes back untrimmed.
  Set(kVar, " x ");
  EXPECT_EQ(getEnv(kVar, "dflt"), " x ");
  Set(kVar, std::nullopt);
}

TEST(IsEnvSet, OnlyANonEmptyValueCounts) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false}, {" ", true}, {"0", true}, {"x", true},
  };
  for (const auto& [value, expected] : cases) {
    Set(kVar, value);
    EXPECT_EQ(isEnvSet(kVar), expected) << "value: " << value.value_or("<unset>");
  }
  Set(kVar, std::nullopt);
}

struct IntCase {
  std::optional<std::string> value;
  std::int64_t expected;
};

TEST(GetEnvAsInt, ConvertsOnlyExactBase10Numbers) {
  // No valid case below expects 24, so a fallback cannot pass for a converted number.
  constexpr std::int64_t kDefault = 24;
  // The whole text must be one number with at most one sign. The two ends of the 64-bit range
  // convert, and one step beyond either gives the default, not the nearest end.
  const IntCase cases[] = {
      {std::nullopt, kDefault},
      {"", kDefault},
      {"abc", kDefault},
      {"12abc", kDefault},
      {" 5", kDefault},
      {"5 ", kDefault},
      {"1.5", kDefault},
      {"1e3", kDefault},
      {"0x10", kDefault},
      {"+", kDefault},
      {"-", kDefault},
      {"+-5", kDefault},
      {"-+5", kDefault},
      {"++5", kDefault},
      {"5", 5},
      {"+5", 5},
      {"-7", -7},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", kDefault},
      {"-9223372036854775809", kDefault},
      {"99999999999999999999999", kDefault},
  };
  for (const IntCase& c : cases) {
    Set(kVar, c.value);
    EXPECT_EQ(getEnvAsInt(kVar, kDefault), c.expected) << "value: " << c.value.value_or("<unset>");
  }
  Set(kVar, std::nullopt);
}

TEST(SplitList, TrimsItemsAndDropsEmptyOnes) {
  EXPECT_EQ(SplitList(" 10.0.0.0/8 ,\t::1 ,, 192.168.1.1"),
            (std::vector<std::string>{"10.0.0.0/8", "::1", "192.168.1.1"}));
  EXPECT_EQ(SplitList("127.0.0.1/8,::1/128"), (std::vector<std::string>{"127.0.0.1/8", "::1/128"}));
  EXPECT_TRUE(SplitList(" , ").empty());
}

TEST(ApplyDotEnv, NeverOverridesPresentVariablesAndLaterLinesWin) {
  Set("KB_UNIT_PRESENT_EMPTY", "");
  Set("KB_UNIT_PRESENT", "env");
  Set("KB_UNIT_ABSENT", std::nullopt);
  Set("KB_UNIT_TWICE", std::nullopt);

  // KB_UNIT_TWICE is already in the environment when its second pair is reached, yet that pair
  // must win. Presence therefore counts as it stood before the first pair was applied.
  ApplyDotEnv({{"KB_UNIT_PRESENT_EMPTY", "file"},
               {"KB_UNIT_PRESENT", "file"},
               {"KB_UNIT_PRESENT", "file again"},
               {"KB_UNIT_ABSENT", "file"},
               {"KB_UNIT_TWICE", "first"},
               {"KB_UNIT_TWICE", "second"}});

  EXPECT_STREQ(std::getenv("KB_UNIT_PRESENT_EMPTY"), "");
  EXPECT_STREQ(std::getenv("KB_UNIT_PRESENT"), "env");
  EXPECT_STREQ(std::getenv("KB_UNIT_ABSENT"), "file");
  EXPECT_STREQ(std::getenv("KB_UNIT_TWICE"), "second");
  for (const char* key :
       {"KB_UNIT_PRESENT_EMPTY", "KB_UNIT_PRESENT", "KB_UNIT_ABSENT", "KB_UNIT_TWICE"}) {
    Set(key, std::nullopt);
  }
}

}  // namespace
}  // namespace kb::config
