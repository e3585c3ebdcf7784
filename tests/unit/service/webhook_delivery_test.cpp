// What each webhook delivery carries and when it is tried again: the
// signature receivers check (a vector computed with Python's hmac module),
// the secret's form, the event's JSON and the retry delays.
#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "models/json_forms.hpp"
#include "service/webhook_dispatcher.hpp"
#include "service/webhook_secret.hpp"

namespace kb::service {
namespace {

TEST(WebhookSignature, IsTheHmacOfIdTimestampAndBodyUnderTheDecodedSecret) {
  const std::string secret = "whsec_AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  EXPECT_EQ(WebhookSignature(secret, "12-34", 1700000000, R"({"a":1})").value(),
            "v1,VCNuFiou8KbJvoykYyyVKBnv1RRQhWHC+bHli01fzFc=");
  for (const char* broken : {"", "whsec_", "whsec_!!!!", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}) {
    EXPECT_FALSE(WebhookSignature(broken, "1-1", 0, "{}")) << broken;
  }
}

TEST(NewWebhookSecret, IsThePrefixAndThirtyTwoRandomBytes) {
  const auto secret = NewWebhookSecret().value();
  ASSERT_TRUE(secret.starts_with("whsec_"));
  EXPECT_EQ(Base64Decode(secret.substr(6)).value().size(), 32u);
  EXPECT_NE(NewWebhookSecret().value(), secret);
}

TEST(RetryDelayMs, DoublesFromTheSettingUpToAnHourWithJitterOnTop) {
  const struct {
    std::int64_t seconds, attempts;
    double jitter;
    std::int64_t ms;
  } cases[] = {
      {10, 0, 0.0, 10000},        {10, 1, 0.0, 20000},       {10, 3, 0.0, 80000},
      {10, 0, 0.999, 12497},      {10, 9, 0.0, 3600000},     {10, 1000, 0.0, 3600000},
      {10, 1000, 0.5, 4050000},   {1, 0, 0.0, 1000},         {3600, 0, 0.0, 3600000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryDelayMs(c.seconds, c.attempts, c.jitter), c.ms)
        << c.seconds << " s after " << c.attempts << " attempts";
  }
}

}  // namespace
}  // namespace kb::service
