// Writing JSON strings exactly as the API renders them: '"' and '\' escaped,
// \n \r \t \b \f, other controls as \u00xx, '<' '>' '&' as \u003c \u003e \u0026,
// U+2028/U+2029 escaped, invalid UTF-8 as \ufffd.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kb::json {

// Appends s as a JSON string literal, quotes included.
void AppendString(std::string& out, std::string_view s);

// For writers that fill a buffer themselves: the bytes s takes as a
// literal, and the literal written at p, giving the end of what was written.
std::size_t StringBound(std::string_view s);
char* WriteString(char* p, std::string_view s);

}  // namespace kb::json
