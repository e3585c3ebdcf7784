// Secrets the service must read back (a webhook's signing secret, used to
// sign every delivery), kept at rest encrypted: AES-256-GCM under a key
// derived from the service's own secret (JWT_SECRET), so that the database
// alone (a dump, a backup, a replica) does not give them away. The sealed
// form is "v1." and base64 of nonce, ciphertext and tag.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kb {

class SecretSealer {
 public:
  explicit SecretSealer(std::string_view serviceSecret);

  // Fails only when no random nonce can be drawn.
  Result<std::string> Seal(std::string_view secret) const;
  // Fails for text not sealed by this key (another service secret, a change).
  Result<std::string> Open(std::string_view sealed) const;

 private:
  std::array<unsigned char, 32> key_{};
};

}  // namespace kb
