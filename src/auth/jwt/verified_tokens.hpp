// A bounded memory of tokens whose form and signature have already passed,
// keyed by the whole token text, so that a client presenting the same token
// on every request skips the decoding, the JSON reading and the HMAC. Only
// what depends on the clock (expiry, not-before) is checked again on each
// use, by the caller. Rejected tokens are never remembered, so only tokens
// signed under the secret take room.
//
// Each thread has its own small table (no lock on the request path); an
// entry belongs to one VerifiedTokens, so two services with different
// secrets on one thread never see each other's tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "auth/jwt/claims.hpp"

namespace kb::jwt {

class VerifiedTokens {
 public:
  // Slots per thread, and the longest token kept; longer ones are checked in
  // full every time.
  static constexpr std::size_t kSlots = 256;
  static constexpr std::size_t kMaxTokenBytes = 1024;

  VerifiedTokens();

  // The claims remembered for exactly this token on this thread, if any.
  std::optional<Claims> Find(std::string_view token) const;
  // Remembers a token that passed every check but the clock's.
  void Remember(std::string_view token, const Claims& claims) const;

 private:
  std::uint64_t id_;  // unique in the process, never reused
};

}  // namespace kb::jwt
