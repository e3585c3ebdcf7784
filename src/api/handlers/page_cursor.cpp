// Cursors as base64url JSON arrays: ["item name", "location name",
// "placement id"] for the combined search, [created_at in microseconds, id]
// for the history. The text is opaque to clients; it is decoded strictly, so
// anything else reads as a bad query.
#include "api/handlers/page_cursor.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <boost/json.hpp>

#include "auth/jwt/base64url.hpp"
#include "http/query.hpp"

namespace kb::handlers {

namespace {

namespace json = boost::json;

std::string Encoded(const json::array& fields) {
  std::string out;
  jwt::AppendBase64Url(out, json::serialize(fields));
  return out;
}

// The array of `size` fields the cursor holds, or nullopt.
std::optional<json::array> Fields(std::string_view text, std::size_t size) {
  auto bytes = jwt::DecodeBase64Url(text);
  if (!bytes) return std::nullopt;
  json::error_code ec;
  json::value value = json::parse(*bytes, ec);
  if (ec || !value.is_array() || value.as_array().size() != size) return std::nullopt;
  return std::move(value.as_array());
}

// Appends the pair as written, escaping the bytes a URL inside a Link header
// must not hold bare (its escapes and "+" keep their meaning).
void AppendPair(std::string& out, std::string_view pair) {
  constexpr std::string_view kBare = "-._~!$'()*+,=:@/?%";
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : pair) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || kBare.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
}

}  // namespace

std::string EncodeCursor(const models::SearchKey& key) {
  return Encoded({json::string_view(key.ItemName), json::string_view(key.LocationName),
                  json::string_view(key.PlacementID.ToString())});
}

std::string EncodeCursor(const models::HistoryKey& key) {
  return Encoded({key.CreatedMicros, key.ID});
}

std::optional<models::SearchKey> DecodeSearchCursor(std::string_view text) {
  auto fields = Fields(text, 3);
  if (!fields) return std::nullopt;
  const json::array& f = *fields;
  if (!f[0].is_string() || !f[1].is_string() || !f[2].is_string()) return std::nullopt;
  auto placement = Uuid::Parse(std::string_view(f[2].as_string()));
  if (!placement) return std::nullopt;
  return models::SearchKey{std::string(f[0].as_string()), std::string(f[1].as_string()),
                           *placement};
}

std::optional<models::HistoryKey> DecodeHistoryCursor(std::string_view text) {
  auto fields = Fields(text, 2);
  if (!fields) return std::nullopt;
  const json::array& f = *fields;
  if (!f[0].is_int64() || !f[1].is_int64()) return std::nullopt;
  // The database holds no instant before 4714-11-24 BC, and its microsecond
  // arithmetic overflows near 2^63; no entry was ever made outside these.
  constexpr std::int64_t kEarliestMicros = -210'866'803'200'000'000;
  constexpr std::int64_t kLatestMicros = std::int64_t{1} << 62;  // in the year 148108
  const std::int64_t micros = f[0].as_int64();
  if (micros < kEarliestMicros || micros > kLatestMicros) return std::nullopt;
  return models::HistoryKey{micros, f[1].as_int64()};
}

void LinkNext(const http::Request& req, http::Response& res, std::string_view cursor) {
  std::string target = "<";
  target.append(req.Path()).append("?");
  // The request's own pairs as it wrote them, but for the page and the
  // cursor: the cursor fixes where the next page starts.
  std::string_view rest = req.RawQuery();
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('&'), rest.size());
    const std::string_view pair = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    std::string key;
    if (pair.empty() || !http::PercentDecode(pair.substr(0, pair.find('=')), key, true)) continue;
    if (key == "page" || key == kCursorParameter) continue;
    AppendPair(target, pair);
    target += '&';
  }
  target.append(kCursorParameter).append("=").append(cursor).append(">; rel=\"next\"");
  res.headers.emplace_back("Link", std::move(target));
}

}  // namespace kb::handlers
