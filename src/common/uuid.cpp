// Version-4 generation from OpenSSL's secure random source, canonical text and
// the accepted input forms.
#include "common/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdlib>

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

// Where each byte's two digits start in the canonical form and in the bare
// 32-digit form. Fixed places let the loops unroll into straight code: these
// run for every identifier of every row read and written.
constexpr std::array<std::uint8_t, 16> kCanonicalPlaces = {0,  2,  4,  6,  9,  11, 14, 16,
                                                           19, 21, 24, 26, 28, 30, 32, 34};
constexpr std::array<std::uint8_t, 16> kBarePlaces = {0,  2,  4,  6,  8,  10, 12, 14,
                                                      16, 18, 20, 22, 24, 26, 28, 30};

// The 16 bytes whose digit pairs start at places; nullopt when any of those
// characters is no hex digit.
std::optional<Uuid> ParseDigits(const char* text, const std::array<std::uint8_t, 16>& places) {
  Uuid::Bytes bytes{};
  int invalid = 0;  // negative once any digit was not one
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = kHexValues[static_cast<unsigned char>(text[places[i]])];
    const int low = kHexValues[static_cast<unsigned char>(text[places[i] + 1])];
    invalid |= high | low;
    bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  if (invalid < 0) return std::nullopt;
  return Uuid(bytes);
}

// The canonical form: hyphens at 8, 13, 18 and 23.
std::optional<Uuid> ParseCanonical(std::string_view text) {
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  return ParseDigits(text.data(), kCanonicalPlaces);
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
      return ParseDigits(text.data(), kBarePlaces);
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
