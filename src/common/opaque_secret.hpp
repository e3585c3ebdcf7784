// Secrets handed to clients once (invitation tokens, API keys) and kept
// only as digests: random bytes in base64url, and their SHA-256.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kb {

// `bytes` bytes from the system's cryptographically secure source, written
// as base64url without padding after `prefix`. Fails only when the source
// cannot give them.
Result<std::string> NewOpaqueSecret(std::string_view prefix, std::size_t bytes);

// The SHA-256 of text as 64 lowercase hexadecimal digits, the form the
// database compares (and never the secret itself).
std::string SecretDigest(std::string_view text);

}  // namespace kb
