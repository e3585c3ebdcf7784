// The poster's checks before any connection: addresses judged as resolved,
// and a resolution that meets its deadline ends cleanly, whichever of the
// two comes first.
#include "outbound/poster.hpp"

#include <gtest/gtest.h>

#include "../await.hpp"

namespace kb::outbound {
namespace {

Target To(const char* url) { return ParseTarget(url).value(); }

TEST(Poster, RefusesPrivateAddressesUnlessAllowed) {
  const auto strict = NewPoster(false);
  const auto open = NewPoster(true);
  for (const char* url : {"http://127.0.0.1:9/", "http://[::1]:9/", "http://10.0.0.1/"}) {
    const auto refused = testing::Await(strict->CheckTarget(To(url), std::chrono::seconds(5)));
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().kind, ErrorKind::Validation) << url;
    EXPECT_TRUE(testing::Await(open->CheckTarget(To(url), std::chrono::seconds(5)))) << url;
  }
}

TEST(Poster, AResolutionAtItsDeadlineEndsCleanly) {
  const auto poster = NewPoster(true);
  // The deadline has passed when the resolution starts: its timer and its
  // answer race, and either may be handled first.
  for (int i = 0; i < 200; ++i) {
    const auto checked =
        testing::Await(poster->CheckTarget(To("http://127.0.0.1:9/"), std::chrono::milliseconds(0)));
    if (!checked) EXPECT_EQ(checked.error().message, "timed out");
  }
}

}  // namespace
}  // namespace kb::outbound
