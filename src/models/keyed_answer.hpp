// A write made under an idempotency key: which request it was, and the
// answer kept for its retries.
#pragma once

#include <string>

#include "common/uuid.hpp"

namespace kb::models {

// What the client sent: the key within its organization, and the digest of
// everything that makes two requests the same one.
struct KeyedRequest {
  Uuid organizationID;
  std::string key;
  std::string fingerprint;  // SHA-256 in hex
};

// The answer as it went out first, sent again byte for byte.
struct KeptAnswer {
  unsigned status = 0;
  std::string contentType;
  std::string body;
};

// What a keyed request answered, and whether that answer may be kept: one
// that hands out a secret is not (the secret is stored only as a digest).
struct KeyedAnswer {
  KeptAnswer answer;
  bool keepable = true;
};

}  // namespace kb::models
