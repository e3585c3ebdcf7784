// The text shapes of a log entry: key=value pairs for files and pipes, a
// coloured padded line for a terminal.
#include <charconv>

#include "json/utf8.hpp"
#include "logger/entry_forms.hpp"
#include "logger/level_words.hpp"
#include "logger/local_time.hpp"

namespace kb::logger {
namespace {

constexpr std::size_t kTerminalMessageWidth = 44;
constexpr char kHex[] = "0123456789abcdef";

bool IsBareChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '@' || c == '^' || c == '_' || c == '+';
}

bool NeedsQuoting(std::string_view value) {
  for (char c : value) {
    if (!IsBareChar(c)) return true;
  }
  return false;
}

// Non-ASCII code points shown as escapes: C1 controls, spaces other than the
// ASCII one, format characters, separators, private use and noncharacters.
// Unassigned code points count as printable.
bool IsPrintableNonAscii(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kHidden[] = {
      {0x80, 0xA0},        {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
      {0x6DD, 0x6DD},      {0x70F, 0x70F},     {0x8E2, 0x8E2},     {0x1680, 0x1680},
      {0x180E, 0x180E},    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},
      {0x2066, 0x206F},    {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},    {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
      {0xF0000, 0x10FFFF},
  };
  if ((c & 0xFFFE) == 0xFFFE) return false;  // noncharacters of every plane
  for (const Range& range : kHidden) {
    if (c < range.first) return true;
    if (c <= range.last) return false;
  }
  return true;
}

void AppendHexEscape(std::string& out, char kind, char32_t value, int digits) {
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

// Printable ASCII other than the quote and the backslash goes out as it is.
bool IsPlainByte(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

void AppendQuoted(std::string& out, std::string_view value) {
  out.push_back('"');
  for (std::size_t i = 0; i < value.size();) {
    // A run of plain bytes in one piece.
    std::size_t run = i;
    while (run < value.size() && IsPlainByte(static_cast<unsigned char>(value[run]))) ++run;
    if (run > i) {
      out.append(value.data() + i, run - i);
      i = run;
      continue;
    }
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte >= 0x80) {
      const json::Utf8Char decoded = json::DecodeUtf8(value.data() + i, value.size() - i);
      if (decoded.length == 0) {
        AppendHexEscape(out, 'x', byte, 2);
        ++i;
      } else if (IsPrintableNonAscii(decoded.code_point)) {
        out.append(value.substr(i, decoded.length));
        i += decoded.length;
      } else if (decoded.code_point <= 0xFFFF) {
        AppendHexEscape(out, 'u', decoded.code_point, 4);
        i += decoded.length;
      } else {
        AppendHexEscape(out, 'U', decoded.code_point, 8);
        i += decoded.length;
      }
      continue;
    }
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          AppendHexEscape(out, 'x', byte, 2);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
    ++i;
  }
  out.push_back('"');
}

// Width as a terminal counts it: one per code point, one per stray byte.
std::size_t CodePoints(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    const json::Utf8Char decoded = json::DecodeUtf8(s.data() + i, s.size() - i);
    i += decoded.length == 0 ? 1 : decoded.length;
    ++count;
  }
  return count;
}

}  // namespace

void AppendTextValue(std::string& out, std::string_view value) {
  if (NeedsQuoting(value)) {
    AppendQuoted(out, value);
  } else {
    out.append(value);
  }
}

void AppendPlainEntry(std::string& out, Level level, std::string_view message, std::time_t time) {
  // The time always holds ':' and the level words are bare, so neither needs
  // the quoting check.
  out.append("time=\"");
  AppendLocalTime(out, time);
  out.append("\" level=").append(LevelWord(level));
  if (!message.empty()) {
    out.append(" msg=");
    AppendTextValue(out, message);
  }
  out.push_back('\n');
}

void AppendTerminalEntry(std::string& out, Level level, std::string_view message,
                         std::int64_t seconds_since_start) {
  if (message.ends_with('\n')) message.remove_suffix(1);
  out.append("\x1b[").append(TerminalColour(level)).push_back('m');
  out.append(TerminalLabel(level)).append("\x1b[0m[");
  char seconds[24];
  const auto printed = std::to_chars(seconds, seconds + sizeof seconds, seconds_since_start);
  const std::size_t digits = static_cast<std::size_t>(printed.ptr - seconds);
  if (digits < 4) out.append(4 - digits, '0');
  out.append(seconds, digits).append("] ").append(message);
  const std::size_t width = CodePoints(message);
  if (width < kTerminalMessageWidth) out.append(kTerminalMessageWidth - width, ' ');
  out.append(" \n");
}

}  // namespace kb::logger
