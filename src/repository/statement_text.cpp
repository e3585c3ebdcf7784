// Cuts the statement texts of db/queries per set of conditions.
#include "repository/statement_text.hpp"

#include <algorithm>
#include <string>
#include <cctype>

namespace kb::repository {

namespace {

// The space at the end belongs to the marker, so the terms are read from right after it, and an
// "--if" with no space behind it is not taken for a marker.
constexpr std::string_view kMarker = "--if ";

bool Contains(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Whether every term of the marker holds: "a" given, "!a" not given.
bool Holds(std::string_view terms, std::span<const std::string_view> given) {
  // Each pass cuts one term off the front, and the first that fails ends the search. An empty list
  // holds. With "text" as the only condition given, "text !cursor" holds: "text" is found and not
  // negated, "cursor" is negated and not found.
  while (!terms.empty()) {
    const std::size_t start = terms.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    terms.remove_prefix(start);
    // The last term has no space after it, so find gives npos; min turns that into the length
    // left, which remove_prefix needs to stay in range.
    const std::size_t end = std::min(terms.find(' '), terms.size());
    std::string_view term = terms.substr(0, end);
    terms.remove_prefix(end);
    const bool negated = term.starts_with('!');
    if (negated) term.remove_prefix(1);
    if (Contains(given, term) == negated) return false;
  }
  return true;
}

// Digits are not name characters, so a "$1" already in the text has an empty name and is copied
// unchanged. The cast is needed because islower is undefined for negative values.
bool IsNameChar(char c) { return std::islower(static_cast<unsigned char>(c)) || c == '_'; }

void AppendNumbered(std::string& out, std::string_view line,
                    std::span<const std::string_view> parameters) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '$') {
      out += line[i++];
      continue;
    }
    std::size_t end = i + 1;
    while (end < line.size() && IsNameChar(line[end])) ++end;
    const std::string_view name = line.substr(i + 1, end - i - 1);
    // The first match counts, so a name used twice gets the same number. With parameters org,
    // text, taken, "$taken" becomes "$3".
    const auto found = std::find(parameters.begin(), parameters.end(), name);
    if (name.empty() || found == parameters.end()) {
      out.append(line.substr(i, end - i));
    } else {
      out.append("$").append(std::to_string(found - parameters.begin() + 1));
    }
    i = end;
  }
}

}  // namespace

std::string StatementFor(std::string_view source, std::span<const std::string_view> given,
                         std::span<const std::string_view> parameters) {
  std::string out;
  while (!source.empty()) {
    const std::size_t end = std::min(source.find('\n'), source.size());
    std::string_view line = source.substr(0, end);
    // Steps over the newline as well; a last line without one would go past the end, hence the
    // min.
    source.remove_prefix(std::min(end + 1, source.size()));
    const std::size_t code = line.find_first_not_of(' ');
    if (code == std::string_view::npos || line.substr(code).starts_with("--")) continue;
    if (const std::size_t marker = line.find(kMarker); marker != std::string_view::npos) {
      if (!Holds(line.substr(marker + kMarker.size()), given)) continue;
      line = line.substr(0, marker);
    }
    line = TrimRight(line);
    if (line.empty()) continue;
    // Lines stay separated by newlines, so a comment at the end of a kept line cannot swallow the
    // next one.
    if (!out.empty()) out += '\n';
    AppendNumbered(out, line, parameters);
  }
  return out;
}

}  // namespace kb::repository
