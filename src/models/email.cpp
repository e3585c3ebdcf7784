// The shape of an e-mail address accepted by the email rule, checked by hand
// over the text's code points.
#include <string>

#include "json/utf8.hpp"
#include "models/validator.hpp"

namespace kb::models {
namespace {

bool IsAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }

bool IsAllowedNonAscii(char32_t c) {
  return (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFEF);
}

bool IsAtomChar(char32_t c) {
  if (IsAsciiLetter(c) || IsAsciiDigit(c) || IsAllowedNonAscii(c)) return true;
  return c < 0x80 && std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
                         std::string_view::npos;
}

// Domain character classes: a label starts and ends with an "edge" character,
// the final label with a letter-like one, and "inner" characters go between.
bool IsLabelEdge(char32_t c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || IsAllowedNonAscii(c); }
bool IsFinalEdge(char32_t c) { return IsAsciiLetter(c) || IsAllowedNonAscii(c); }
bool IsLabelInner(char32_t c) { return IsLabelEdge(c) || c == '-' || c == '.' || c == '~'; }

// One or more runs of atom characters separated by single dots.
bool IsDotAtom(std::u32string_view local) {
  if (local.empty() || local.front() == '.' || local.back() == '.') return false;
  char32_t previous = 0;
  for (char32_t c : local) {
    if (c == '.') {
      if (previous == '.') return false;
    } else if (!IsAtomChar(c)) {
      return false;
    }
    previous = c;
  }
  return true;
}

bool IsQuotedText(char32_t c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) ||
         c == 0x7F || c == 0x21 || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E) ||
         IsAllowedNonAscii(c);
}

// A double-quoted string: quoted text, backslash pairs and white space
// (a CR LF only when it folds onto a space or tab).
bool IsQuotedString(std::u32string_view local) {
  if (local.size() < 2 || local.front() != '"' || local.back() != '"') return false;
  const std::u32string_view inner = local.substr(1, local.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char32_t c = inner[i];
    if (c == ' ' || c == '\t' || IsQuotedText(c)) continue;
    if (c == '\\') {
      if (i + 1 >= inner.size()) return false;
      const char32_t next = inner[++i];
      if (!((next >= 0x01 && next <= 0x7F) || IsAllowedNonAscii(next))) return false;
      continue;
    }
    if (c == '\r' && i + 2 < inner.size() && inner[i + 1] == '\n' &&
        (inner[i + 2] == ' ' || inner[i + 2] == '\t')) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// Labels each followed by a dot, a final label, an optional dot. Since a label
// may hold dots inside, this holds exactly when the text (less that optional
// dot) is made of label characters, starts with a label edge, ends with a
// final-label edge, and has a dot between a label edge and a final edge.
bool IsDomain(std::u32string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.size() < 3) return false;
  if (!IsLabelEdge(domain.front()) || !IsFinalEdge(domain.back())) return false;
  bool split = false;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const char32_t c = domain[i];
    if (!IsLabelInner(c)) return false;
    if (c == '.' && i >= 1 && i + 1 < domain.size() && IsLabelEdge(domain[i - 1]) &&
        IsFinalEdge(domain[i + 1])) {
      split = true;
    }
  }
  return split;
}

}  // namespace

bool IsEmail(std::string_view text) {
  std::u32string code_points;
  code_points.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const json::Utf8Char c = json::DecodeUtf8(text.data() + i, text.size() - i);
    if (c.length == 0) {
      code_points.push_back(0xFFFD);
      ++i;
    } else {
      code_points.push_back(c.code_point);
      i += c.length;
    }
  }
  const std::u32string_view all = code_points;
  const std::size_t at = all.rfind(U'@');
  if (at == std::u32string_view::npos) return false;
  const std::u32string_view local = all.substr(0, at);
  const std::u32string_view domain = all.substr(at + 1);
  return (IsDotAtom(local) || IsQuotedString(local)) && IsDomain(domain);
}

}  // namespace kb::models
