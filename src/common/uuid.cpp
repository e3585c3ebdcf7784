// Version-4 generation from OpenSSL's secure random source, canonical text and
// the accepted input forms.
#include "common/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kb {
namespace {

// The value of every byte as a hex digit, -1 for the others.
constexpr std::array<std::int8_t, 256> MakeHexValues() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return values;
}
constexpr auto kHexValues = MakeHexValues();

// The two lowercase hex digits of every byte value.
constexpr std::array<std::array<char, 2>, 256> MakeHexPairs() {
  constexpr char kHexDigits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> pairs{};
  for (int b = 0; b < 256; ++b) pairs[b] = {kHexDigits[b >> 4], kHexDigits[b & 0xF]};
  return pairs;
}
constexpr auto kHexPairs = MakeHexPairs();

// Where each byte's two digits start in the canonical form.
constexpr std::array<std::uint8_t, 16> kCanonicalPlaces = {0,  2,  4,  6,  9,  11, 14, 16,
                                                           19, 21, 24, 26, 28, 30, 32, 34};

// Eight hex digits (either case) at text as four bytes at out, eight
// characters at a time in one 64-bit word: identifiers are read for every row
// of every list. False when any of the eight is no hex digit.
bool HexWord(const char* text, std::uint8_t* out) {
  if constexpr (std::endian::native != std::endian::little) {
    int invalid = 0;  // negative once any character was no digit
    for (int i = 0; i < 4; ++i) {
      const int high = kHexValues[static_cast<unsigned char>(text[2 * i])];
      const int low = kHexValues[static_cast<unsigned char>(text[2 * i + 1])];
      invalid |= high | low;
      out[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return invalid >= 0;
  } else {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = kOnes * 0x80;
    std::uint64_t x;
    std::memcpy(&x, text, sizeof x);
    // Every byte below 0x80, so that adding at most 0x50 to one cannot carry
    // into the next; then the high bit of each sum says "at least".
    const bool ascii = (x & kHigh) == 0;
    const std::uint64_t atLeast0 = x + kOnes * (0x80 - '0');
    const std::uint64_t past9 = x + kOnes * (0x80 - '9' - 1);
    const std::uint64_t lower = x | (kOnes * 0x20);  // 'A'..'F' as 'a'..'f'
    const std::uint64_t atLeastA = lower + kOnes * (0x80 - 'a');
    const std::uint64_t pastF = lower + kOnes * (0x80 - 'f' - 1);
    const std::uint64_t digit = atLeast0 & ~past9 & kHigh;
    const std::uint64_t letter = atLeastA & ~pastF & kHigh;
    if (!ascii || (digit | letter) != kHigh) return false;
    // Each byte's value: its low four bits, and 9 more for a letter.
    std::uint64_t v = (x & (kOnes * 0x0F)) + (letter >> 7) * 9;
    // The first character of each pair is the lower byte (little-endian):
    // it becomes the high nibble, then the pairs' bytes close up.
    v = ((v & 0x000F000F000F000F) << 4) | ((v & 0x0F000F000F000F00) >> 8);
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFF;
    v = (v | (v >> 16)) & 0x00000000FFFFFFFF;
    const auto word = static_cast<std::uint32_t>(v);
    std::memcpy(out, &word, sizeof word);
    return true;
  }
}

// 32 hex digits in a row.
std::optional<Uuid> ParseBare(const char* text) {
  Uuid::Bytes bytes{};
  for (int i = 0; i < 4; ++i) {
    if (!HexWord(text + 8 * i, bytes.data() + 4 * i)) return std::nullopt;
  }
  return Uuid(bytes);
}

// The canonical form: hyphens at 8, 13, 18 and 23, the digits between them
// closed up first.
std::optional<Uuid> ParseCanonical(std::string_view text) {
  const char* t = text.data();
  if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
  char digits[32];
  std::memcpy(digits, t, 8);
  std::memcpy(digits + 8, t + 9, 4);
  std::memcpy(digits + 12, t + 14, 4);
  std::memcpy(digits + 16, t + 19, 4);
  std::memcpy(digits + 20, t + 24, 12);
  return ParseBare(digits);
}

bool StartsWithUrnPrefix(std::string_view text) {
  constexpr std::string_view kPrefix = "urn:uuid:";
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

Uuid Uuid::NewV4() {
  Bytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without a working random source no identifier can be trusted.
    std::abort();
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::Parse(std::string_view text) {
  switch (text.size()) {
    case 36:
      return ParseCanonical(text);
    case 38:
      return ParseCanonical(text.substr(1, 36));
    case 45:
      if (!StartsWithUrnPrefix(text)) return std::nullopt;
      return ParseCanonical(text.substr(9));
    case 32:
      return ParseBare(text.data());
    default:
      return std::nullopt;
  }
}

bool Uuid::IsZero() const {
  for (std::uint8_t b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

Uuid::Text Uuid::ToChars() const {
  Text text;
  text[8] = text[13] = text[18] = text[23] = '-';
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    const auto& pair = kHexPairs[bytes_[i]];
    text[kCanonicalPlaces[i]] = pair[0];
    text[kCanonicalPlaces[i] + 1] = pair[1];
  }
  return text;
}

std::string Uuid::ToString() const {
  const Text text = ToChars();
  return std::string(text.data(), text.size());
}

void Uuid::AppendTo(std::string& out) const {
  const Text text = ToChars();
  out.append(text.data(), text.size());
}

}  // namespace kb
