// Shortest round-trip number text in the JSON form the API writes.
#include "json/number.hpp"

#include <charconv>
#include <cmath>

namespace kb::json {

void AppendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest digits come from the exponent form; the plain form is laid
  // out from them, so large integers end in zeros rather than in digits the
  // double does not carry.
  char sci[40];
  const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(result.ptr - sci));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t e_pos = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  char digits[20] = {};
  std::size_t n = 0;
  for (std::size_t i = 0; i < e_pos; ++i) {
    if (text[i] != '.') digits[n++] = text[i];
  }

  char buffer[400];
  char* p = buffer;
  if (negative) *p++ = '-';
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      for (std::size_t i = 1; i < n; ++i) *p++ = digits[i];
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int magnitude_exp = exponent < 0 ? -exponent : exponent;
    // At least two exponent digits for positive exponents (they start at 21).
    p = std::to_chars(p, p + 4, magnitude_exp).ptr;
  } else if (exponent >= 0) {
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    for (std::size_t i = 0; i < integer_digits; ++i) *p++ = i < n ? digits[i] : '0';
    if (n > integer_digits) {
      *p++ = '.';
      for (std::size_t i = integer_digits; i < n; ++i) *p++ = digits[i];
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = -1; i > exponent; --i) *p++ = '0';
    for (std::size_t i = 0; i < n; ++i) *p++ = digits[i];
  }
  out.append(buffer, static_cast<std::size_t>(p - buffer));
}

}  // namespace kb::json
