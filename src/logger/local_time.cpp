// The time of a log entry in local RFC 3339 form.
#include "logger/local_time.hpp"

namespace kb::logger {
namespace {

void AppendDigits(std::string& out, long value, int width) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 12);
  for (int pad = n; pad < width; ++pad) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

void AppendLocalTime(std::string& out, std::time_t seconds) {
  std::tm local{};
  ::localtime_r(&seconds, &local);
  AppendDigits(out, local.tm_year + 1900L, 4);
  out.push_back('-');
  AppendDigits(out, local.tm_mon + 1, 2);
  out.push_back('-');
  AppendDigits(out, local.tm_mday, 2);
  out.push_back('T');
  AppendDigits(out, local.tm_hour, 2);
  out.push_back(':');
  AppendDigits(out, local.tm_min, 2);
  out.push_back(':');
  AppendDigits(out, local.tm_sec, 2);
  long offset = local.tm_gmtoff;
  if (offset == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(offset < 0 ? '-' : '+');
  if (offset < 0) offset = -offset;
  AppendDigits(out, offset / 3600, 2);
  out.push_back(':');
  AppendDigits(out, offset / 60 % 60, 2);
}

}  // namespace kb::logger
