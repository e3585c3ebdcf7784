// The cursor of the paged answers: the key of a page's last row as one
// opaque query value ("after"), and the RFC 8288 Link header that continues
// the walk after that row with the request's own filters and page size.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "models/page_keys.hpp"

namespace kb::handlers {

// The query parameter that carries the cursor.
inline constexpr std::string_view kCursorParameter = "after";

// base64url (unpadded) of the key as a JSON array.
std::string EncodeCursor(const models::SearchKey& key);
std::string EncodeCursor(const models::HistoryKey& key);

// The key a cursor carries, or nullopt for text that is not one.
std::optional<models::SearchKey> DecodeSearchCursor(std::string_view text);
std::optional<models::HistoryKey> DecodeHistoryCursor(std::string_view text);

// Adds `Link: <path?query>; rel="next"`: the request's path and query
// without its page and cursor, then the cursor.
void LinkNext(const http::Request& req, http::Response& res, std::string_view cursor);

}  // namespace kb::handlers
