// A list read in keyset parts and written as the socket takes it: as its JSON
// list (the list routes, the very bytes of the list read whole) or as CSV
// (the exports, models/csv_forms.hpp). The first part is read before the
// answer begins, so that its failure is the usual failure answer; each later
// part is read only once the rows before have been taken. The answer holds
// one part and the connection's send budget, however many rows there are,
// and no pooled connection between parts.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "api/handlers/failure_statuses.hpp"
#include "common/error.hpp"
#include "http/response.hpp"
#include "models/page_keys.hpp"

namespace kb::handlers {

inline constexpr std::string_view kCsvContentType = "text/csv; charset=utf-8";

// The most records one part holds.
inline constexpr std::int64_t kListPart = 5000;

// Reads the part of at most `limit` records after `after` (from the start
// without it).
template <class Record, class Key>
using ReadPart = std::function<boost::asio::awaitable<Result<models::Part<Record, Key>>>(
    std::optional<Key> after, std::int64_t limit)>;

// 200 with the JSON list (null when it has no record), or the row's failure
// answer when the first part fails. A later part's failure cuts the answer
// short. Defined for Item, StorageLocation and ItemPlacement with their keys.
template <class Record, class Key>
boost::asio::awaitable<void> AnswerList(http::Response& res, const FailureStatuses& failure,
                                        ReadPart<Record, Key> read);

// The same as CSV: the header row, then a row per record. Defined for Item,
// StorageLocation and ItemPlacement with their keys.
template <class Record, class Key>
boost::asio::awaitable<void> AnswerExport(http::Response& res, const FailureStatuses& failure,
                                          ReadPart<Record, Key> read);

}  // namespace kb::handlers
