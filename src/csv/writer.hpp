// Writing CSV as RFC 4180 reads it: fields separated by commas, rows ended by
// CRLF, and a field quoted (its quotes doubled) whenever it could be read
// otherwise: when it holds a comma, a quote, a CR or an LF, or starts or ends
// with a space (which readers that trim fields would lose). Every other field
// is written as it is, so the common field costs one scan and one copy.
#pragma once

#include <string>
#include <string_view>

namespace kb::csv {

inline constexpr std::string_view kRowEnd = "\r\n";

// Appends text as one field, quoted when it needs to be.
void AppendField(std::string& out, std::string_view text);

// Whether AppendField quotes text.
bool NeedsQuotes(std::string_view text);

}  // namespace kb::csv
