// The CSV field writer.
#include "csv/writer.hpp"

#include <algorithm>

namespace kb::csv {

// Decides in one scan whether a field needs quotes, then appends it to the caller's string either
// verbatim or quoted.
bool NeedsQuotes(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == ' ' || text.back() == ' ') return true;
  return text.find_first_of(",\"\r\n") != std::string_view::npos;
}

void AppendField(std::string& out, std::string_view text) {
  if (!NeedsQuotes(text)) {
    out.append(text);
    return;
  }
  // Two enclosing quotes plus one more per inner quote: a"b has 3 bytes, so 6 are added for
  // "a""b".
  out.reserve(out.size() + text.size() + 2 +
              static_cast<std::size_t>(std::count(text.begin(), text.end(), '"')));
  out += '"';
  for (;;) {
    const std::size_t quote = text.find('"');
    if (quote == std::string_view::npos) break;
    out.append(text.substr(0, quote + 1)).append(1, '"');
    text.remove_prefix(quote + 1);
  }
  out.append(text);
  out += '"';
}

}  // namespace kb::csv
