// Location name patterns: literal text with numbered ranges. "{1-12}" stands
// for 1 to 12, "{01-12}" for 01 to 12 (a bound written with a leading zero
// pads every number to the wider bound), "{A-D}" and "{a-d}" for letters of
// one case; several ranges multiply ("Rack {A-B}{1-3}" gives A1 ... B3, the
// last range turning fastest), and "{{" and "}}" write a brace. Pure: the
// templates' validator, their expansion and the unit tests share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kb::models {

class NamePattern {
 public:
  // The pattern read, or a Validation error naming what is wrong with it
  // (an unclosed or stray brace, a range that is no range, a reversed one).
  static Result<NamePattern> Parse(std::string_view text);

  // How many names the pattern gives, at most `cap` (counting stops there,
  // so a range of a billion costs nothing).
  std::uint64_t Count(std::uint64_t cap) const;

  // Every name, in order. Only for a pattern whose Count is small enough.
  std::vector<std::string> Expand() const;

  // The text a pattern needs to give exactly `name`: its braces doubled.
  static std::string Literal(std::string_view name);

 private:
  // Literal text, or a range of numbers (width > 0 pads them) or letters.
  struct Piece {
    std::string text;
    bool range = false;
    bool letters = false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::size_t width = 0;
  };
  std::vector<Piece> pieces_;
};

}  // namespace kb::models
