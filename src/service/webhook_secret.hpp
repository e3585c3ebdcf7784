// Webhook signing secrets and the signature each delivery carries, the way
// receivers check them: the secret is "whsec_" and base64 of 32 random bytes;
// the signature "v1," and base64 of the HMAC-SHA256, under the secret's
// decoded bytes, of "<webhook-id>.<webhook-timestamp>.<body>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kb::service {

inline constexpr std::string_view kWebhookSecretPrefix = "whsec_";

// Fails only when the system's random source gives nothing.
Result<std::string> NewWebhookSecret();

// Fails for a secret not of the form NewWebhookSecret gives.
Result<std::string> WebhookSignature(std::string_view secret, std::string_view id,
                                     std::int64_t timestamp, std::string_view body);

}  // namespace kb::service
