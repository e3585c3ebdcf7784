// Percent-decoding and query-string parsing.
#include "http/query.hpp"

namespace kb::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// On failure out keeps what was decoded before the bad escape, so a caller must discard it.
bool PercentDecode(std::string_view in, std::string& out, bool plus_is_space) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both hex digits must lie inside the input: "%41" passes with i at 0 and size 3, "%4"
      // fails.
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

// Splits on "&" and "=" before decoding, so an escaped separator stays part of its key or value:
// "a=1%262" gives the value "1&2".
std::vector<QueryPair> ParseQuery(std::string_view raw) {
  std::vector<QueryPair> pairs;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Only the first "=" separates, so "a=b=c" has the value "b=c". When there is none, find gives
    // npos and substr takes the whole pair as the key.
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    QueryPair decoded;
    // A bad escape on either side skips just this pair; the half-filled strings go with it and
    // parsing continues.
    if (!PercentDecode(key, decoded.key, true) || !PercentDecode(value, decoded.value, true)) {
      continue;
    }
    pairs.push_back(std::move(decoded));
  }
  return pairs;
}

}  // namespace kb::http
