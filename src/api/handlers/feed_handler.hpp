// The change feed endpoints: the caller's organization's stock events after
// a position, as a page or as a stream of server-sent events.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "service/feed_service.hpp"

namespace kb::handlers {

class FeedHandler {
 public:
  explicit FeedHandler(std::shared_ptr<service::FeedService> feedService);

  // GET /api/operations/events?after=&limit=: 200 {"events", "next"}; 400
  // "Invalid query parameters" for a malformed position or limit.
  boost::asio::awaitable<void> GetEvents(http::Request& req, http::Response& res);
  // GET /api/operations/events/stream: 200 text/event-stream from after
  // Last-Event-ID (else the "after" query, else the feed's current end); 400
  // as above; 503 "Service busy" with Retry-After when too many are open.
  boost::asio::awaitable<void> Stream(http::Request& req, http::Response& res);

 private:
  std::shared_ptr<service::FeedService> feedService_;
};

std::shared_ptr<FeedHandler> NewFeedHandler(std::shared_ptr<service::FeedService> feedService);

}  // namespace kb::handlers
