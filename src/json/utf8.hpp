// Decoding one UTF-8 sequence at a time, strictly: overlong forms, surrogates
// and values above U+10FFFF are invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kb::json {

struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;  // 0 when the bytes do not start a valid sequence
};

// Decodes the sequence starting at p (size > 0 bytes available).
inline Utf8Char DecodeUtf8(const char* p, std::size_t size) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](std::size_t k) {
    return k < size && (static_cast<unsigned char>(p[k]) & 0xC0) == 0x80;
  };
  auto bits = [&](std::size_t k) -> char32_t { return static_cast<unsigned char>(p[k]) & 0x3F; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {};
    return {(char32_t(b0 & 0x1F) << 6) | bits(1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return {};
    const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {};
    const char32_t cp = (char32_t(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    if (cp < 0x10000 || cp > 0x10FFFF) return {};
    return {cp, 4};
  }
  return {};
}

// True when s is entirely valid UTF-8.
inline bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = DecodeUtf8(s.data() + i, s.size() - i);
    if (c.length == 0) return false;
    i += c.length;
  }
  return true;
}

// Appends s with every byte that does not start a valid sequence replaced by
// U+FFFD, the way decoded request text is kept.
inline void AppendSanitizedUtf8(std::string& out, std::string_view s) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = DecodeUtf8(s.data() + i, s.size() - i);
    if (c.length != 0) {
      i += c.length;
      continue;
    }
    out.append(s.data() + run, i - run);
    out += "\xEF\xBF\xBD";
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace kb::json
