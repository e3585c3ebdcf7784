// Reading and expanding location name patterns.
#include "models/name_pattern.hpp"

#include <algorithm>
#include <optional>

namespace kb::models {
namespace {

// Numbers past 18 digits could overflow; no real range needs them.
constexpr std::size_t kMaxDigits = 18;

// Empty text fails too, so a range with a missing bound such as "{-5}" is refused in Parse. The
// digit cap is what lets NumberOf skip overflow checks.
bool IsDigits(std::string_view text) {
  if (text.empty() || text.size() > kMaxDigits) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects text that IsDigits has accepted; it checks nothing itself.
std::uint64_t NumberOf(std::string_view digits) {
  std::uint64_t n = 0;
  for (char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

bool IsUpperLetter(std::string_view t) { return t.size() == 1 && t[0] >= 'A' && t[0] <= 'Z'; }
bool IsLowerLetter(std::string_view t) { return t.size() == 1 && t[0] >= 'a' && t[0] <= 'z'; }

// A lone "0" is not padded: "{0-12}" starts at 0, "{00-12}" at 00.
bool PaddedBound(std::string_view digits) { return digits.size() > 1 && digits[0] == '0'; }

std::unexpected<Error> Malformed(std::string what, std::string_view text) {
  return Fail(Error::Validation(what + " in name pattern \"" + std::string(text) + "\""));
}

// The width is a minimum: 7 at width 2 gives "07", 123 stays "123".
void AppendNumber(std::string& out, std::uint64_t n, std::size_t width) {
  const std::string digits = std::to_string(n);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

// Reads left to right, gathering plain characters and doubled braces in one literal piece, which
// is flushed before each range and at the end so that pieces keep the text's order.
Result<NamePattern> NamePattern::Parse(std::string_view text) {
  NamePattern pattern;
  Piece literal;
  auto flush = [&] {
    if (!literal.text.empty()) pattern.pieces_.push_back(std::move(literal));
    literal = Piece{};
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        literal.text += '}';
        ++i;
        continue;
      }
      return Malformed("a stray '}'", text);
    }
    if (c != '{') {
      literal.text += c;
      continue;
    }
    // Tested before a range is sought, so "{{1-3}}" is the literal text "{1-3}".
    if (i + 1 < text.size() && text[i + 1] == '{') {
      literal.text += '{';
      ++i;
      continue;
    }
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) return Malformed("an unclosed '{'", text);
    const std::string_view inside = text.substr(i + 1, close - i - 1);
    // The first dash splits the range; in "1-2-3" the second bound is "2-3", which fails the
    // checks below.
    const std::size_t dash = inside.find('-');
    if (dash == std::string_view::npos) return Malformed("a range without '-'", text);
    const std::string_view from = inside.substr(0, dash);
    const std::string_view to = inside.substr(dash + 1);
    Piece range;
    range.range = true;
    if (IsDigits(from) && IsDigits(to)) {
      range.first = NumberOf(from);
      range.last = NumberOf(to);
      // One padded bound is enough, and the longer one sets the width: "{1-012}" runs from 001 to
      // 012.
      if (PaddedBound(from) || PaddedBound(to)) range.width = std::max(from.size(), to.size());
    } else if ((IsUpperLetter(from) && IsUpperLetter(to)) ||
               (IsLowerLetter(from) && IsLowerLetter(to))) {
      range.letters = true;
      range.first = static_cast<unsigned char>(from[0]);
      range.last = static_cast<unsigned char>(to[0]);
    } else {
      return Malformed("a range that is neither numbers nor letters of one case", text);
    }
    // Count and Expand rely on this order: last - first + 1 is unsigned and would wrap.
    if (range.first > range.last) return Malformed("a reversed range", text);
    flush();
    pattern.pieces_.push_back(std::move(range));
    i = close;
  }
  flush();
  return pattern;
}

// A result equal to cap means cap or more. With cap 1000, ranges of 26 and 50 stop at the second,
// since 26 > 1000 / 50 = 20. A pattern without ranges counts 1.
std::uint64_t NamePattern::Count(std::uint64_t cap) const {
  std::uint64_t count = 1;
  for (const Piece& piece : pieces_) {
    if (!piece.range) continue;
    const std::uint64_t size = piece.last - piece.first + 1;
    // size can be up to 10^18: compare before multiplying.
    if (size > cap || count > cap / size) return cap;
    count *= size;
  }
  return std::min(count, cap);
}

// Starts from one empty name and extends every name by each piece in turn, so an empty pattern
// gives one empty name.
std::vector<std::string> NamePattern::Expand() const {
  std::vector<std::string> names{std::string()};
  for (const Piece& piece : pieces_) {
    if (!piece.range) {
      for (std::string& name : names) name += piece.text;
      continue;
    }
    std::vector<std::string> longer;
    longer.reserve(names.size() * (piece.last - piece.first + 1));
    for (const std::string& name : names) {
      for (std::uint64_t n = piece.first; n <= piece.last; ++n) {
        std::string next = name;
        if (piece.letters) {
          next += static_cast<char>(n);
        } else {
          AppendNumber(next, n, piece.width);
        }
        longer.push_back(std::move(next));
      }
    }
    names = std::move(longer);
  }
  return names;
}

// Undoes what Parse does to doubled braces: "a{b" becomes "a{{b", which parses and expands to
// "a{b" alone.
std::string NamePattern::Literal(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  for (char c : name) {
    text += c;
    if (c == '{' || c == '}') text += c;
  }
  return text;
}

}  // namespace kb::models
