// Opaque secrets and their digests.
#include "common/opaque_secret.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <vector>

namespace kb {

namespace {

constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs each three bytes into 24 bits and writes them as four 6-bit digits, highest first. A
// remainder of one byte gives two digits and of two bytes three, with no '=' added: 32 bytes
// become 40 + 3 = 43 characters.
void AppendBase64Url(std::string& out, const unsigned char* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kBase64Url[(v >> 18) & 63];
    out += kBase64Url[(v >> 12) & 63];
    out += kBase64Url[(v >> 6) & 63];
    out += kBase64Url[v & 63];
  }
  if (size - i == 1) {
    // The missing low bits count as zero: a last byte of 0xFF gives the digits 63 and 48, written
    // "_w".
    const unsigned v = data[i] << 16;
    out += kBase64Url[(v >> 18) & 63];
    out += kBase64Url[(v >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kBase64Url[(v >> 18) & 63];
    out += kBase64Url[(v >> 12) & 63];
    out += kBase64Url[(v >> 6) & 63];
  }
}

}  // namespace

Result<std::string> NewOpaqueSecret(std::string_view prefix, std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  // RAND_bytes reports success only as 1; any other result returns before a secret is built from
  // the buffer.
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return Fail("failed to draw random bytes");
  }
  std::string out(prefix);
  AppendBase64Url(out, random.data(), random.size());
  return out;
}

std::string SecretDigest(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const unsigned char byte : digest) {
    // High half first, so 0xAF becomes "af" and each byte takes exactly two digits.
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

}  // namespace kb
