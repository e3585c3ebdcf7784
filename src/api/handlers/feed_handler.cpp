// The change feed endpoints over the feed service.
#include "api/handlers/feed_handler.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/handlers/event_stream.hpp"
#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/request_steps.hpp"
#include "http/live_body.hpp"
#include "json/string.hpp"

namespace kb::handlers {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kInvalidQuery = "Invalid query parameters";
constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 1000;
// A stream's client waits this long before reconnecting, and sees a comment
// after this long without an event.
constexpr std::string_view kRetryLine = "retry: 5000\n\n";
constexpr auto kIdleEvery = std::chrono::seconds(15);
constexpr std::size_t kMaxBehindBytes = 1 << 20;

// The limit given, or the default; nullopt when it is no whole number
// from 1 to kMaxLimit.
std::optional<std::int64_t> ReadLimit(std::optional<std::string_view> text) {
  if (!text) return kDefaultLimit;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  if (value < 1 || value > kMaxLimit) return std::nullopt;
  return value;
}

// The position named by text, or none when absent; the outer optional is
// empty (and the 400 written) when it is malformed.
std::optional<std::optional<models::FeedPosition>> ReadPosition(
    std::optional<std::string_view> text, http::Response& res) {
  if (!text) return std::optional<models::FeedPosition>{};
  auto position = models::ParsePosition(*text);
  if (!position) {
    res.JsonError(400, kInvalidQuery);
    return std::nullopt;
  }
  return position;
}

}  // namespace

FeedHandler::FeedHandler(std::shared_ptr<service::FeedService> feedService)
    : feedService_(std::move(feedService)) {}

awaitable<void> FeedHandler::GetEvents(http::Request& req, http::Response& res) {
  auto in = Admit(req, res);
  if (!in) co_return;
  auto after = ReadPosition(req.QueryFirst("after"), res);
  if (!after) co_return;
  auto limit = ReadLimit(req.QueryFirst("limit"));
  if (!limit) co_return res.JsonError(400, kInvalidQuery);
  auto page = co_await feedService_->GetEvents(req.Ctx(), in->caller.organizationID,
                                               after->value_or(models::kFeedStart), *limit);
  if (!page) co_return WriteFailure(res, failures::kGetEvents, page.error());
  std::string& json = res.JsonBody(200);
  json.append("{\"events\":[");
  bool first = true;
  for (const auto& event : page->events) {
    if (!first) json.push_back(',');
    first = false;
    models::AppendEventJson(json, event);
  }
  json.append("],\"next\":");
  json::AppendString(json, models::PositionText(page->next));
  json.push_back('}');
}

awaitable<void> FeedHandler::Stream(http::Request& req, http::Response& res) {
  auto in = Admit(req, res);
  if (!in) co_return;
  auto resume = req.Header("Last-Event-ID");
  auto from = ReadPosition(resume ? resume : req.QueryFirst("after"), res);
  if (!from) co_return;
  http::LiveBodyOptions options;
  options.max_behind_bytes = kMaxBehindBytes;
  options.idle_every = kIdleEvery;
  options.idle_piece = ": idle\n\n";
  auto body = std::make_shared<http::LiveBody>(std::move(options));
  // Until the catch-up has reached the poller's position, the sink drops
  // nothing new: the poller hands it only events after that position.
  const auto organizationID = in->caller.organizationID;
  auto sink = std::make_shared<StreamSink>(body, from->value_or(models::kFeedStart));
  auto end = co_await feedService_->Follow(organizationID, sink);
  if (!end) co_return WriteFailure(res, failures::kStreamEvents, end.error());
  res.status = 200;
  res.content_type = "text/event-stream";
  res.written = true;
  res.headers.emplace_back("Cache-Control", "no-store");
  res.body.assign(kRetryLine);
  if (*from && **from < *end) {
    res.rest = NewCatchUp(feedService_, organizationID, **from, *end);
  }
  res.live = std::move(body);
}

std::shared_ptr<FeedHandler> NewFeedHandler(std::shared_ptr<service::FeedService> feedService) {
  return std::make_shared<FeedHandler>(std::move(feedService));
}

}  // namespace kb::handlers
