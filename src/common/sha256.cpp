// SHA-256 through OpenSSL's one-shot digest.
#include "common/sha256.hpp"

#include <openssl/sha.h>

namespace kb {

// Hashes the bytes as they are, empty input included, then writes each digest byte as two digits,
// high four bits first: 0xA5 becomes "a5".
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace kb
