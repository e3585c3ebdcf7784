// Parsing the text of a .env file: comments, separators, the export word,
// quoting, escapes and $NAME / ${NAME} expansion from earlier lines.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "config/dotenv.hpp"

namespace kb::config {
namespace {

using Earlier = std::unordered_map<std::string, std::string>;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Values lose only their surrounding spaces; a tab stays part of the value.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool IsIgnored(std::string_view line) {
  line = Trim(line);
  return line.empty() || line.front() == '#';
}

// Cuts the line at every '#'. The first segment stays; a segment with exactly
// one double or one single quote opens a quoted stretch and the next such one
// closes it; segments inside a stretch stay, all others are dropped.
std::string StripComment(std::string_view line) {
  if (line.find('#') == std::string_view::npos) return std::string(line);
  std::string kept;
  kept.reserve(line.size());
  bool quoted = false;
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t hash = line.find('#', start);
    const std::string_view segment =
        line.substr(start, hash == std::string_view::npos ? std::string_view::npos : hash - start);
    const bool toggles =
        std::ranges::count(segment, '"') == 1 || std::ranges::count(segment, '\'') == 1;
    if (first || quoted || toggles) {
      if (!first) kept.push_back('#');
      kept.append(segment);
    }
    if (toggles) quoted = !quoted;
    if (hash == std::string_view::npos) break;
    start = hash + 1;
  }
  return kept;
}

std::string_view KeyOf(std::string_view raw) {
  std::string_view key = Trim(raw);
  constexpr std::string_view kExport = "export";
  if (key.size() > kExport.size() && key.starts_with(kExport) && IsBlank(key[kExport.size()])) {
    key = Trim(key.substr(kExport.size()));
  }
  return key;
}

// Inside double quotes: \n and \r become the controls, a backslash before any
// other character except '$' is dropped; "\$" is left for the expansion.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char next = s[++i];
    if (next == 'n') {
      out.push_back('\n');
    } else if (next == 'r') {
      out.push_back('\r');
    } else if (next == '$') {
      out.append("\\$");
    } else {
      out.push_back(next);
    }
  }
  return out;
}

// Replaces $NAME and ${NAME} by what NAME received earlier in the file (or by
// nothing); "\$" keeps the dollar sign and what follows literally. nullopt
// when the result would be as long as a line may not be: each line could
// otherwise multiply the length of the one before, and a file of a few
// lines would take all memory.
std::optional<std::string> Expand(std::string_view s, const Earlier& earlier) {
  if (s.find('$') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size() && s[i + 1] == '$') {
      out.push_back('$');
      ++i;
      continue;
    }
    if (c != '$') {
      out.push_back(c);
      continue;
    }
    const bool braced = i + 1 < s.size() && s[i + 1] == '{';
    const std::size_t nameStart = i + (braced ? 2 : 1);
    std::size_t nameEnd = nameStart;
    while (nameEnd < s.size() && IsNameChar(s[nameEnd])) ++nameEnd;
    const bool closed = !braced || (nameEnd < s.size() && s[nameEnd] == '}');
    if (nameEnd == nameStart || !closed) {
      out.push_back('$');
      continue;
    }
    auto found = earlier.find(std::string(s.substr(nameStart, nameEnd - nameStart)));
    if (found != earlier.end()) {
      out.append(found->second);
      if (out.size() >= kMaxDotEnvLineBytes) return std::nullopt;
    }
    i = braced ? nameEnd : nameEnd - 1;
  }
  if (out.size() >= kMaxDotEnvLineBytes) return std::nullopt;
  return out;
}

std::optional<std::string> ValueOf(std::string_view raw, const Earlier& earlier) {
  const std::string_view value = TrimSpaces(raw);
  if (value.size() < 2) return std::string(value);
  const std::string_view inner = value.substr(1, value.size() - 2);
  if (value.front() == '\'' && value.back() == '\'') return std::string(inner);
  if (value.front() == '"' && value.back() == '"') return Expand(Unescape(inner), earlier);
  return Expand(value, earlier);
}

}  // namespace

Result<std::vector<EnvVariable>> ParseDotEnv(std::string_view text) {
  std::vector<EnvVariable> variables;
  Earlier earlier;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (line.size() >= kMaxDotEnvLineBytes) {
      return Fail("line " + std::to_string(lineNumber) + " is too long");
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (IsIgnored(line)) continue;

    const std::string content = StripComment(line);
    const std::size_t equals = content.find('=');
    const std::size_t colon = content.find(':');
    const std::size_t separator = colon < equals ? colon : equals;
    if (separator == std::string::npos) {
      return Fail("line " + std::to_string(lineNumber) + " has no separator");
    }
    const std::string_view whole(content);
    auto value = ValueOf(whole.substr(separator + 1), earlier);
    if (!value) return Fail("line " + std::to_string(lineNumber) + " expands too long");
    EnvVariable variable{std::string(KeyOf(whole.substr(0, separator))), std::move(*value)};
    earlier.insert_or_assign(variable.key, variable.value);
    variables.push_back(std::move(variable));
  }
  return variables;
}

}  // namespace kb::config
