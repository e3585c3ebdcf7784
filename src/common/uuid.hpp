// 128-bit identifiers: random version-4 generation, the canonical text form and
// the four accepted input forms (canonical, canonical wrapped in one character
// on each side, "urn:uuid:" prefix in any letter case, 32 bare hex digits).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kb {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;
  using Text = std::array<char, 36>;

  constexpr Uuid() = default;  // the all-zero identifier
  explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A random version-4 identifier from the system's secure random source.
  static Uuid NewV4();
  // Any of the four accepted forms, hex digits in either case.
  static std::optional<Uuid> Parse(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  bool IsZero() const;

  // Canonical lowercase 36-character form, without allocating.
  Text ToChars() const;
  std::string ToString() const;
  // Appends the canonical form to out.
  void AppendTo(std::string& out) const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace kb
