// bcrypt password hashing: version 2a, cost 10, a fresh 16-byte salt from the
// system's secure random source for every hash. Both functions are CPU-bound
// (tens of milliseconds): call them through HashingQueue, never on an I/O thread.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kb::password {

inline constexpr int kCost = 10;
inline constexpr std::size_t kMaxPasswordBytes = 72;

// The 60-character "$2a$10$<salt><hash>" text. Passwords over 72 bytes fail
// with "bcrypt: password length exceeds 72 bytes", passwords holding a NUL
// byte with "bcrypt: password contains a NUL byte".
Result<std::string> HashPassword(std::string_view password);

// Whether password matches the stored hash ($2a$, $2b$ or $2y$). Any failure to
// compare (short or malformed text, bad prefix or cost, a NUL byte in the
// password) counts as no match.
bool CheckPassword(std::string_view password, std::string_view hash);

}  // namespace kb::password
