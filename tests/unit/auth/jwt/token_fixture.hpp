// Shared helpers of the token tests: a settable clock and a signer for
// hand-made tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/jwt/base64url.hpp"
#include "auth/jwt/hmac.hpp"

namespace kb::jwt::testing {

inline constexpr std::int64_t kSecond = 1'000'000'000;
// 2023-11-14T22:13:20Z, half a second in.
inline constexpr std::int64_t kNowSeconds = 1'700'000'000;
inline std::int64_t g_now = kNowSeconds * kSecond + kSecond / 2;
inline std::int64_t TestClock() { return g_now; }

inline constexpr std::string_view kSecret = "unit-test-secret";

// header.payload.signature with each part encoded, signed under secret.
inline std::string SignToken(std::string_view header, std::string_view payload,
                             Hash hash = Hash::Sha256, std::string_view secret = kSecret) {
  std::string token;
  AppendBase64Url(token, header);
  token += '.';
  AppendBase64Url(token, payload);
  HmacKeys keys(secret);
  auto mac = keys.Sign(hash, token);
  token += '.';
  AppendBase64Url(token, mac->View());
  return token;
}

}  // namespace kb::jwt::testing
