// The per-thread table of verified tokens: direct-mapped by a hash of the
// token, a new token taking the slot of whatever was there.
#include "auth/jwt/verified_tokens.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>

namespace kb::jwt {
namespace {

struct Slot {
  std::uint64_t owner = 0;  // 0: empty
  std::string token;
  Claims claims;
};

std::array<Slot, VerifiedTokens::kSlots>& Table() {
  thread_local std::array<Slot, VerifiedTokens::kSlots> table;
  return table;
}

Slot& SlotFor(std::string_view token) {
  return Table()[std::hash<std::string_view>{}(token) % VerifiedTokens::kSlots];
}

// Constant time over the length, so that the time of a look-up tells nothing
// about how much of a guessed token matched a remembered one: every word is
// compared, whatever the earlier ones gave. (CRYPTO_memcmp does the same a
// byte at a time, which costs more than the rest of the look-up.)
bool SameToken(const std::string& kept, std::string_view token) {
  if (kept.size() != token.size()) return false;
  const char* a = kept.data();
  const char* b = token.data();
  const std::size_t n = token.size();
  std::uint64_t differ = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    differ |= x ^ y;
  }
  for (; i < n; ++i) differ |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return differ == 0;
}

std::atomic<std::uint64_t> g_next_id{1};

}  // namespace

VerifiedTokens::VerifiedTokens() : id_(g_next_id.fetch_add(1, std::memory_order_relaxed)) {}

std::optional<Claims> VerifiedTokens::Find(std::string_view token) const {
  if (token.size() > kMaxTokenBytes) return std::nullopt;
  const Slot& slot = SlotFor(token);
  if (slot.owner != id_ || !SameToken(slot.token, token)) return std::nullopt;
  return slot.claims;
}

void VerifiedTokens::Remember(std::string_view token, const Claims& claims) const {
  if (token.size() > kMaxTokenBytes) return;
  Slot& slot = SlotFor(token);
  slot.owner = id_;
  slot.token.assign(token);
  slot.claims = claims;
}

}  // namespace kb::jwt
