// Duration text, written right to left into a small buffer.
#include "http/duration.hpp"

#include <cstdint>
#include <cstring>

namespace kb::http {
namespace {

// Writes the low prec digits of v as a fraction (trailing zeros dropped,
// the dot only when a digit remains); gives v without those digits.
std::uint64_t WriteFraction(char* buf, int& w, std::uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void WriteInt(char* buf, int& w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

void AppendDuration(std::string& out, std::chrono::nanoseconds d) {
  char buf[32];
  int w = sizeof buf;
  std::int64_t count = d.count();
  const bool negative = count < 0;
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(count)
                             : static_cast<std::uint64_t>(count);
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000000, kSecond = 1000000000;
  buf[--w] = 's';
  if (u < kSecond) {
    int prec = 0;
    if (u == 0) {
      buf[--w] = '0';
      out.append(buf + w, sizeof buf - w);
      return;
    }
    if (u < kMicro) {
      buf[--w] = 'n';
    } else if (u < kMilli) {
      prec = 3;
      w -= 2;
      std::memcpy(buf + w, "\xC2\xB5", 2);  // µ
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = WriteFraction(buf, w, u, prec);
    WriteInt(buf, w, u);
  } else {
    u = WriteFraction(buf, w, u, 9);
    WriteInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      WriteInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        WriteInt(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  out.append(buf + w, sizeof buf - w);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::string out;
  AppendDuration(out, d);
  return out;
}

}  // namespace kb::http
