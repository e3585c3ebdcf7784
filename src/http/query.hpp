// Percent-decoding and query-string parsing in the form handlers expect:
// "+" reads as a space in queries, malformed pairs are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"

namespace kb::http {

// Decodes %XX escapes into out (appending); "+" becomes a space only when
// plus_is_space. Gives false on a malformed escape.
bool PercentDecode(std::string_view in, std::string& out, bool plus_is_space);

// Splits a raw query into decoded pairs, in order. Pairs holding ";" or a bad
// escape are dropped; a key without "=" has the empty value.
std::vector<QueryPair> ParseQuery(std::string_view raw);

}  // namespace kb::http
