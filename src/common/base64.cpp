// Standard base64 on OpenSSL's block coder.
#include "common/base64.hpp"

#include <openssl/evp.h>

namespace kb {

std::string Base64Encode(std::string_view bytes) {
  // Four characters for every three bytes begun: 5 bytes give 4 * (7 / 3) = 8, and none give 0.
  // The coder also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * (text.size() / 4), '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // The block coder counts padding as zero bytes; take them back off.
  std::size_t size = static_cast<std::size_t>(written);
  if (!text.empty() && text.back() == '=') --size;
  // Both checks read the original text, so they add up: "TQ==" decodes to 3 bytes, loses one for
  // each '=', and leaves the single byte "M".
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

}  // namespace kb
