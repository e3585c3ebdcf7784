// The combined search's answer. A page of any size is read from the service
// in parts and rendered a few matches at a time as the socket takes it, so
// the memory one request holds does not grow with its page size; the
// answer's bytes are the ones a page read whole would give, and one that
// ends within the connection's send budget keeps its length.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/uuid.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "models/page_keys.hpp"
#include "models/records.hpp"
#include "service/operations_service.hpp"

namespace kb::handlers {

// The most matches one part holds.
inline constexpr std::int64_t kSearchPart = 5000;

// 200 with the page (and its Link when matches follow it), or the search's
// failure answer when its first part fails. A later part's failure cuts the
// answer short.
boost::asio::awaitable<void> AnswerSearch(std::shared_ptr<service::OperationsService> service,
                                          const http::Request& req, http::Response& res, Uuid orgID,
                                          models::SearchRequest query,
                                          std::optional<models::SearchKey> after);

}  // namespace kb::handlers
