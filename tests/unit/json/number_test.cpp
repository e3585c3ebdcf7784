// Number text of free-form JSON.
#include "json/number.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kb::json {
namespace {

// Formats doubles one at a time and compares the text with the shortest digits that read back as
// the same value. Each case appends to a new string, so nothing carries over between them.
TEST(AppendNumberTest, ShortestForms) {
  struct Case {
    double value;
    // Plain digits are used from 0.000001 up to but not including 1e21, and exponent form outside
    // that range. Digits beyond the shortest form are filled with zeros, so 123456789012345678
    // ends in 680. JSON has no NaN or infinity, so both become null.
    std::string_view text;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {1.50, "1.5"},
      {100, "100"},
      {-42, "-42"},
      {0.1, "0.1"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {-2.5e21, "-2.5e+21"},
      {123456789012345678.0, "123456789012345680"},
      {9007199254740993.0, "9007199254740992"},
      {18446744073709551616.0, "18446744073709552000"},
      {0.00001234, "0.00001234"},
      {52.520008, "52.520008"},
      {123456789.123, "123456789.123"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9.999999999999999e20, "999999999999999900000"},
      {9.99999999999999e-7, "9.99999999999999e-7"},
      {-0.000001, "-0.000001"},
      {-1e-7, "-1e-7"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendNumber(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace kb::json
