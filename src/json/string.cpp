// JSON string literals as the API writes them. Runs of bytes that need no
// escape are appended in one piece; only the rest is looked at byte by byte.
#include "json/string.hpp"

#include <array>
#include <cstdint>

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

void AppendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, 6);
    }
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  const char* const data = s.data();
  const std::size_t size = s.size();
  std::size_t run = 0;  // start of the pending run written as is
  std::size_t i = 0;
  while (i < size) {
    const auto c = static_cast<unsigned char>(data[i]);
    const std::uint8_t kind = kByteClass[c];
    if (kind == 0) {
      ++i;
      continue;
    }
    if (kind == 1) {
      out.append(data + run, i - run);
      AppendAsciiEscape(out, c);
      run = ++i;
      continue;
    }
    const Utf8Char decoded = DecodeUtf8(data + i, size - i);
    if (decoded.length == 0) {
      out.append(data + run, i - run);
      out += "\\ufffd";
      run = ++i;
    } else if (decoded.code_point == 0x2028 || decoded.code_point == 0x2029) {
      out.append(data + run, i - run);
      out += decoded.code_point == 0x2028 ? "\\u2028" : "\\u2029";
      i += decoded.length;
      run = i;
    } else {
      i += decoded.length;
    }
  }
  out.append(data + run, size - run);
  out += '"';
}

}  // namespace kb::json
