// JSON string literals as the API writes them. A text that needs no escape
// is written in one piece, and so are the runs of bytes that need none in a
// text that does.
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
  const char* const data = s.data();
  const std::size_t size = s.size();
  // Most texts need no escape at all: after one look at every byte they go
  // out with their quotes in one write.
  std::size_t i = 0;
  while (i < size && kByteClass[static_cast<unsigned char>(data[i])] == 0) ++i;
  if (i == size) {
    const std::size_t start = out.size();
    const std::size_t end = start + size + 2;
    // The size handed to the callback is not used: libstdc++ 12 passes the
    // grown capacity there, not the size asked for.
    out.resize_and_overwrite(end, [&](char* p, std::size_t) {
      p[start] = '"';
      std::memcpy(p + start + 1, data, size);
      p[end - 1] = '"';
      return end;
    });
    return;
  }
  out += '"';
  std::size_t run = 0;  // start of the pending run written as is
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
