// JSON string literals as the API writes them, straight into the output's
// bytes. Runs of bytes that need no escape are copied in one piece; only the
// rest is looked at byte by byte.
#include "json/string.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "json/utf8.hpp"

namespace kb::json {
namespace {

// 0: written as is; 1: ASCII needing an escape; 2: first byte of a non-ASCII
// sequence, to be checked as UTF-8.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = table['\\'] = table['<'] = table['>'] = table['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
  return table;
}();

constexpr char kHex[] = "0123456789abcdef";

char* Put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

char* WriteAsciiEscape(char* p, unsigned char c) {
  switch (c) {
    case '"':
      return Put(p, "\\\"");
    case '\\':
      return Put(p, "\\\\");
    case '\n':
      return Put(p, "\\n");
    case '\r':
      return Put(p, "\\r");
    case '\t':
      return Put(p, "\\t");
    case '\b':
      return Put(p, "\\b");
    case '\f':
      return Put(p, "\\f");
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      return Put(p, std::string_view(escape, 6));
    }
  }
}

// Where the first byte that is not written as is lies; size when none.
std::size_t PlainPrefix(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size && kByteClass[static_cast<unsigned char>(data[i])] == 0) ++i;
  return i;
}

// The bytes of the literal of a text whose first `i` bytes are plain, so
// that a long text with one escape takes no more room than it needs.
std::size_t EscapedSize(const char* data, std::size_t size, std::size_t i) {
  std::size_t n = i + 2;
  while (i < size) {
    const auto c = static_cast<unsigned char>(data[i]);
    const std::uint8_t kind = kByteClass[c];
    if (kind == 0) {
      ++n;
      ++i;
    } else if (kind == 1) {
      const bool short_escape =
          c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f';
      n += short_escape ? 2 : 6;
      ++i;
    } else {
      const Utf8Char decoded = DecodeUtf8(data + i, size - i);
      if (decoded.length == 0) {
        n += 6;
        ++i;
      } else {
        const bool separator = decoded.code_point == 0x2028 || decoded.code_point == 0x2029;
        n += separator ? 6 : decoded.length;
        i += decoded.length;
      }
    }
  }
  return n;
}

}  // namespace

std::size_t StringBound(std::string_view s) {
  const std::size_t plain = PlainPrefix(s.data(), s.size());
  if (plain == s.size()) return s.size() + 2;
  return EscapedSize(s.data(), s.size(), plain);
}

char* WriteString(char* p, std::string_view s) {
  const char* const data = s.data();
  const std::size_t size = s.size();
  *p++ = '"';
  std::size_t i = PlainPrefix(data, size);
  std::size_t run = 0;  // start of the pending run written as is
  while (i < size) {
    const auto c = static_cast<unsigned char>(data[i]);
    const std::uint8_t kind = kByteClass[c];
    if (kind == 0) {
      ++i;
      continue;
    }
    if (kind == 1) {
      p = Put(p, std::string_view(data + run, i - run));
      p = WriteAsciiEscape(p, c);
      run = ++i;
      continue;
    }
    const Utf8Char decoded = DecodeUtf8(data + i, size - i);
    if (decoded.length == 0) {
      p = Put(p, std::string_view(data + run, i - run));
      p = Put(p, "\\ufffd");
      run = ++i;
    } else if (decoded.code_point == 0x2028 || decoded.code_point == 0x2029) {
      p = Put(p, std::string_view(data + run, i - run));
      p = Put(p, decoded.code_point == 0x2028 ? "\\u2028" : "\\u2029");
      i += decoded.length;
      run = i;
    } else {
      i += decoded.length;
    }
  }
  p = Put(p, std::string_view(data + run, size - run));
  *p++ = '"';
  return p;
}

void AppendString(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  // The size handed to the callback is not used: libstdc++ 12 passes the
  // grown capacity there, not the size asked for.
  out.resize_and_overwrite(start + StringBound(s), [&](char* buffer, std::size_t) {
    return static_cast<std::size_t>(WriteString(buffer + start, s) - buffer);
  });
}

}  // namespace kb::json
