// What an instance remembers of credentials: the revocations it knows of and
// the API keys it looked up lately, each bounded.
#include <gtest/gtest.h>

#include "service/api_key_cache.hpp"
#include "service/revocation_list.hpp"

namespace kb::service {
namespace {

// Holds two in-memory stores to their bounds, with the instants passed in as arguments so that no
// test has to wait. A revocation voids what its subject was issued up to the latest instant
// recorded, until pruning drops it. A cached key is found until its lifetime has run out or newer
// keys have taken its place.
const Uuid kUser = *Uuid::Parse("11111111-2222-4333-8444-555555555555");
const Uuid kOther = *Uuid::Parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

TEST(RevocationList, VoidsWhatWasIssuedUpToTheLatestRevocationOfItsSubjectOnly) {
  RevocationList list;
  EXPECT_FALSE(list.Revoked(kUser, 0));
  list.Revoke(kUser, 1000);
  list.Revoke(kUser, 900);  // an older instant read late changes nothing
  struct Case {
    Uuid subject;
    std::int64_t issued;
    bool revoked;
  } cases[] = {
      {kUser, 999, true}, {kUser, 1000, true}, {kUser, 1001, false}, {kOther, 1, false}};
  // The limit is inclusive: with 1000 on record, something issued at 1000 is void and at 1001
  // stands.
  for (const auto& c : cases) {
    EXPECT_EQ(list.Revoked(c.subject, c.issued), c.revoked) << c.issued;
  }
  list.Revoke(kUser, 2000);
  EXPECT_TRUE(list.Revoked(kUser, 1500));
  EXPECT_TRUE(list.Known(kUser));
  EXPECT_FALSE(list.Known(kOther));
}

TEST(RevocationList, ForgetsWhatIsOlderThanThePruningInstant) {
  RevocationList list;
  list.Revoke(kUser, 100);
  list.Revoke(kOther, 300);
  list.Prune(200);
  EXPECT_EQ(list.Size(), 1u);
  EXPECT_FALSE(list.Known(kUser));
  EXPECT_TRUE(list.Revoked(kOther, 250));
}

TEST(ApiKeyCache, KeepsAKeyForItsLifetime) {
  using Clock = ApiKeyCache::Clock;
  ApiKeyCache cache(8);
  const Clock::time_point start{};
  EXPECT_FALSE(cache.Find("d", start));
  cache.Put("d", CachedKey{kUser, kOther, "viewer", std::nullopt}, start);
  auto found = cache.Find("d", start + ApiKeyCache::kLifetime - std::chrono::milliseconds(1));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, kUser);
  EXPECT_FALSE(cache.Find("other digest", start));
  EXPECT_FALSE(cache.Find("d", start + ApiKeyCache::kLifetime));
  // The entry was found one millisecond before the end of its lifetime; at the end itself it no
  // longer counts towards the size.
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(ApiKeyCache, StaysWithinItsCapacityKeepingTheLatestKeys) {
  using Clock = ApiKeyCache::Clock;
  ApiKeyCache cache(4);
  const Clock::time_point start{};
  for (int n = 0; n < 10; ++n) {
    cache.Put("key" + std::to_string(n), CachedKey{}, start + std::chrono::milliseconds(n));
    EXPECT_LE(cache.Size(), 4u);
  }
  // Ten keys went into four places, one millisecond apart: the last put must be there and the
  // first gone.
  EXPECT_TRUE(cache.Find("key9", start + std::chrono::milliseconds(10)));
  EXPECT_FALSE(cache.Find("key0", start + std::chrono::milliseconds(10)));
}

}  // namespace
}  // namespace kb::service
