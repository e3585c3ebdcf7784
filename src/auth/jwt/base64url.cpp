// Unpadded base64url encoding and strict decoding.
#include "auth/jwt/base64url.hpp"

#include <array>
#include <cstdint>

namespace kb::jwt {

namespace {

// Turns bytes into base64url text and back, with one alphabet behind both directions: encoding
// indexes it by 6-bit value, decoding uses the inverse table built from it at compile time.
// Encoding appends to the caller's string; decoding returns no partial result once a character
// fails.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  // Zero is the value of 'A', so bytes outside the alphabet need -1 to be told apart.
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kDecode = MakeDecodeTable();

}  // namespace

void AppendBase64Url(std::string& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // Rounds the 4/3 growth up: 4 bytes give 18 / 3 = 6 characters.
  out.reserve(out.size() + (n * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A lone byte fills two characters, the second padded with zero bits: 0x4D becomes "TQ".
  if (n - i == 1) {
    std::uint32_t v = in[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
}

std::optional<std::string> DecodeBase64Url(std::string_view text) {
  // One character left over cannot carry a whole byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    std::int8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Older bits stay in acc and shift out at the top. "TQ" gives 19 * 64 + 16 = 1232, and 1232 >>
    // 4 is 0x4D.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits of the last character are ignored, as decoders commonly do.
  return out;
}

}  // namespace kb::jwt
