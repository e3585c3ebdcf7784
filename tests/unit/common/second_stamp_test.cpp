// Clock texts in strftime patterns: the zone each pattern is read in, and the
// per-second text staying the current second's.
#include "common/second_stamp.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace kb {
namespace {

// 2024-03-05T07:08:09Z
constexpr std::time_t kSomeInstant = 1709622489;

TEST(SecondStampTest, FormatsInTheZoneAsked) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("TZ", "EET-2", 1);
  ::tzset();
  EXPECT_EQ(FormatSeconds(kSomeInstant, Zone::Utc, "%a, %d %b %Y %H:%M:%S GMT"),
            "Tue, 05 Mar 2024 07:08:09 GMT");
  EXPECT_EQ(FormatSeconds(kSomeInstant, Zone::Local, "%Y/%m/%d - %H:%M:%S"),
            "2024/03/05 - 09:08:09");
  if (saved != nullptr) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(SecondStampTest, GivesTheCurrentSecond) {
  SecondStamp stamp("%s", Zone::Utc);
  const std::time_t before = std::time(nullptr);
  const std::string text(stamp.Now());
  const std::time_t after = std::time(nullptr);
  const std::time_t shown = std::stoll(text);
  EXPECT_GE(shown, before);
  EXPECT_LE(shown, after);
}

}  // namespace
}  // namespace kb
