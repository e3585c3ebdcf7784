// The one integer parser: the strict form of database and JSON integers, and
// the form of settings and query parameters, which also takes a plus.
#include "common/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>

namespace kb {
namespace {

TEST(DecimalTest, StrictAndSignedForms) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> strict;
    std::optional<std::int64_t> signed_form;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"-7", -7, -7},
      {"+7", std::nullopt, 7},
      {"007", 7, 7},
      {"9223372036854775807", kMax, kMax},
      {"-9223372036854775808", kMin, kMin},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-5", std::nullopt, std::nullopt},
      {"++5", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDecimal(c.text), c.strict) << '"' << c.text << '"';
    EXPECT_EQ(ParseSignedDecimal(c.text), c.signed_form) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace kb
