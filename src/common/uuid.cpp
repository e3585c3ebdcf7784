// Version-4 generation from OpenSSL's secure random source, canonical text and
// the accepted input forms.
#include "common/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace kb {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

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

int HexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// 32 hex digits, optionally with hyphens at the canonical places.
std::optional<Uuid> ParseDigits(std::string_view text, bool hyphenated) {
  if (hyphenated && (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')) {
    return std::nullopt;
  }
  Uuid::Bytes bytes{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (hyphenated && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) ++pos;
    const int high = HexValue(text[pos]);
    const int low = HexValue(text[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
    pos += 2;
  }
  return Uuid(bytes);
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
      return ParseDigits(text, true);
    case 38:
      return ParseDigits(text.substr(1, 36), true);
    case 45:
      if (!StartsWithUrnPrefix(text)) return std::nullopt;
      return ParseDigits(text.substr(9), true);
    case 32:
      return ParseDigits(text, false);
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
  Text text{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[pos++] = '-';
    text[pos++] = kHexDigits[bytes_[i] >> 4];
    text[pos++] = kHexDigits[bytes_[i] & 0x0F];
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
