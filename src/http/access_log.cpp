// Composing the access-log line.
#include "http/access_log.hpp"

#include <charconv>
#include <cstdio>

#include "common/second_stamp.hpp"
#include "http/duration.hpp"
#include "json/utf8.hpp"

namespace kb::http {
namespace {

// Builds the text of one request's access-log entry by appending to a caller's string.
// AppendAccessLine writes the columns from left to right, padding by characters rather than bytes,
// and sends path and query through the same escaper that AppendQuoted wraps in quotes. Colour
// codes go straight into the output, so they do not count towards a column's width. The time stamp
// arrives in the record as a view, and LocalStampNow produces such a view from per-thread state.
constexpr std::string_view kReset = "\033[0m";

// The 2xx test comes first, so the wider 100 to 399 test is left with 1xx and 3xx. The last colour
// takes 5xx and also anything outside 100 to 599.
std::string_view StatusColor(unsigned status) {
  if (status >= 200 && status < 300) return "\033[97;42m";
  if (status >= 100 && status < 400) return "\033[90;47m";
  if (status >= 400 && status < 500) return "\033[90;43m";
  return "\033[97;41m";
}

// The comparison is exact and case-sensitive; any other method gets the reset code and so prints
// uncoloured.
std::string_view MethodColor(std::string_view method) {
  if (method == "GET") return "\033[97;44m";
  if (method == "POST") return "\033[97;46m";
  if (method == "PUT") return "\033[90;43m";
  if (method == "DELETE") return "\033[97;41m";
  if (method == "PATCH") return "\033[97;42m";
  if (method == "HEAD") return "\033[97;45m";
  if (method == "OPTIONS") return "\033[90;47m";
  return kReset;
}

// Characters as the eye counts them: UTF-8 continuation bytes do not count.
std::size_t Width(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Text already at or over the width is appended whole, never cut, so a long value shifts the
// columns after it.
void PadLeft(std::string& out, std::string_view s, std::size_t width) {
  for (std::size_t w = Width(s); w < width; ++w) out.push_back(' ');
  out.append(s);
}

void AppendHex(std::string& out, std::string_view prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append(prefix);
  // Takes four bits at a time from the top: 0x1B with two digits gives 1 at shift 4, then b at
  // shift 0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 15]);
}

// Code points written as escapes although they are valid: separators other
// than the ASCII space, format characters, private use and non-characters.
// Sorted, inclusive ranges.
constexpr std::pair<char32_t, char32_t> kUnprintable[] = {
    {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},      {0x61C, 0x61C},
    {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},    {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool Printable(char32_t cp) {
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // the last two of every plane
  for (const auto& [first, last] : kUnprintable) {
    // The early exit relies on the sorted order: 0xE9 passes the first two ranges and lies below
    // 0x600, so it is printable.
    if (cp < first) return true;
    if (cp <= last) return false;
  }
  return true;
}

// The inside of AppendQuoted. Escapes never span an ASCII byte, so two
// pieces joined by one give the same text as their joined whole.
void AppendEscaped(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Printable ASCII other than the quote and the backslash, in one piece.
    std::size_t run = i;
    while (run < s.size()) {
      const auto b = static_cast<unsigned char>(s[run]);
      if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      // Each continue here goes on with the outer loop, so i must already be past the byte.
      switch (c) {
        case '"': out.append("\\\""); continue;
        case '\\': out.append("\\\\"); continue;
        case '\a': out.append("\\a"); continue;
        case '\b': out.append("\\b"); continue;
        case '\f': out.append("\\f"); continue;
        case '\n': out.append("\\n"); continue;
        case '\r': out.append("\\r"); continue;
        case '\t': out.append("\\t"); continue;
        case '\v': out.append("\\v"); continue;
        default: break;
      }
      if (c < 0x20 || c == 0x7F) {
        AppendHex(out, "\\x", c, 2);
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    const auto [cp, len] = json::DecodeUtf8(s.data() + i, s.size() - i);
    // A zero length marks bytes that do not decode; just one byte is escaped, and decoding starts
    // afresh at the next.
    if (len == 0) {
      AppendHex(out, "\\x", c, 2);
      ++i;
      continue;
    }
    if (Printable(cp)) {
      out.append(s.substr(i, len));
    } else if (cp < 0x10000) {
      // Four digits reach up to 0xFFFF, so 0x200B fits here, while 0xE0001 needs the eight-digit
      // form below.
      AppendHex(out, "\\u", cp, 4);
    } else {
      AppendHex(out, "\\U", cp, 8);
    }
    i += len;
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  AppendEscaped(out, s);
  out.push_back('"');
}

void AppendAccessLine(std::string& out, const AccessRecord& r, bool colors) {
  char status[8];
  auto end = std::to_chars(status, status + sizeof status, r.status).ptr;
  std::string_view status_text(status, end - status);

  out.append("[HTTP] ").append(r.stamp).append(" |");
  if (colors) out.append(StatusColor(r.status));
  out.push_back(' ');
  PadLeft(out, status_text, 3);
  out.push_back(' ');
  if (colors) out.append(kReset);
  out.append("| ");

  auto latency = r.latency;
  // Over a minute the fraction is dropped: 61.7 s becomes 61 s. Exactly one minute is left as it
  // is.
  if (latency > std::chrono::minutes(1)) {
    latency = std::chrono::duration_cast<std::chrono::seconds>(latency);
  }
  std::string duration;
  AppendDuration(duration, latency);
  PadLeft(out, duration, 13);
  out.append(" | ");
  PadLeft(out, r.client_ip, 15);
  out.append(" |");
  if (colors) out.append(MethodColor(r.method));
  out.push_back(' ');
  out.append(r.method);
  // Pads on the right, unlike the other columns: GET gets four spaces, OPTIONS none.
  for (std::size_t w = Width(r.method); w < 7; ++w) out.push_back(' ');
  out.push_back(' ');
  if (colors) out.append(kReset);
  out.push_back(' ');

  out.push_back('"');
  AppendEscaped(out, r.path);
  if (!r.raw_query.empty()) {
    out.push_back('?');
    AppendEscaped(out, r.raw_query);
  }
  out.push_back('"');
  out.push_back('\n');

  if (r.errors != nullptr) {
    char number[24];
    for (std::size_t i = 0; i < r.errors->size(); ++i) {
      int n = std::snprintf(number, sizeof number, "Error #%02zu: ", i + 1);
      out.append(number, static_cast<std::size_t>(n)).append((*r.errors)[i]).push_back('\n');
    }
  }
}

std::string_view LocalStampNow() {
  // Each thread has its own stamp, so one thread's call does not disturb the view another still
  // holds.
  thread_local SecondStamp stamp("%Y/%m/%d - %H:%M:%S", Zone::Local);
  return stamp.Now();
}

}  // namespace kb::http
