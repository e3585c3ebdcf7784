// Webhook secrets and signatures.
#include "service/webhook_secret.hpp"

#include <openssl/rand.h>

#include <array>

#include "auth/jwt/hmac.hpp"
#include "common/base64.hpp"

namespace kb::service {

namespace {
// Length of the random part before encoding; the buffer and the RAND_bytes call both take their
// size from it.
constexpr std::size_t kSecretBytes = 32;
}  // namespace

Result<std::string> NewWebhookSecret() {
  std::array<unsigned char, kSecretBytes> random{};
  // RAND_bytes returns 1 only on success, so on any other result the zeroed buffer never becomes a
  // secret.
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return Fail("failed to draw random bytes");
  }
  return std::string(kWebhookSecretPrefix) +
         Base64Encode({reinterpret_cast<const char*>(random.data()), random.size()});
}

Result<std::string> WebhookSignature(std::string_view secret, std::string_view id,
                                     std::int64_t timestamp, std::string_view body) {
  if (!secret.starts_with(kWebhookSecretPrefix)) return Fail("webhook secret of an unknown form");
  const auto key = Base64Decode(secret.substr(kWebhookSecretPrefix.size()));
  // The bare prefix decodes to an empty key, which HMAC would accept, so it is refused here.
  if (!key || key->empty()) return Fail("webhook secret of an unknown form");
  std::string signed_text;
  // The spare 24 covers two dots and the longest timestamp, 20 characters with its sign: 22 in
  // all.
  signed_text.reserve(id.size() + body.size() + 24);
  signed_text.append(id).append(".").append(std::to_string(timestamp)).append(".").append(body);
  const jwt::HmacKeys keys(*key);
  auto mac = keys.Sign(jwt::Hash::Sha256, signed_text);
  if (!mac) return Fail(std::move(mac.error()));
  return "v1," + Base64Encode(mac->View());
}

}  // namespace kb::service
