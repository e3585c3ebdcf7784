// Server-sent event messages, the live sink and the catch-up source.
#include "api/handlers/event_stream.hpp"

#include <utility>

namespace kb::handlers {

namespace {

// Events read per catch-up page.
constexpr std::int64_t kCatchUpPage = 200;

// Walks the positions after after_ up to and including upto_, moving after_ forward page by page.
class CatchUp final : public http::BodySource {
 public:
  CatchUp(std::shared_ptr<service::FeedService> feed, Uuid orgID, models::FeedPosition after,
          models::FeedPosition upto)
      : feed_(std::move(feed)), orgID_(orgID), after_(after), upto_(upto) {}

  boost::asio::awaitable<Result<bool>> Next(std::string& out) override {
    if (after_ >= upto_) co_return false;
    auto page = co_await feed_->GetEvents(Context::Background(), orgID_, after_, kCatchUpPage);
    if (!page) co_return Fail(std::move(page.error()));
    for (const auto& event : page->events) {
      // Events past upto_ are left to the live sink, as sending them here too would repeat them.
      // Stopping at the first one relies on the page being in position order.
      if (event.Position > upto_) co_return false;
      AppendEventMessage(out, event);
    }
    after_ = page->next;
    // A short page means the feed has run out: 450 events come as 200, 200 and 50, and the last
    // returns false with its messages in out.
    co_return static_cast<std::int64_t>(page->events.size()) == kCatchUpPage;
  }

 private:
  std::shared_ptr<service::FeedService> feed_;
  const Uuid orgID_;
  models::FeedPosition after_;
  const models::FeedPosition upto_;
};

}  // namespace

// The id is the position a reconnecting client sends back as Last-Event-ID, and the blank line
// ends the message.
void AppendEventMessage(std::string& out, const models::StockEvent& event) {
  out.append("id: ").append(models::PositionText(event.Position));
  out.append("\nevent: ").append(event.Movement.Kind);
  out.append("\ndata: ");
  models::AppendEventJson(out, event);
  out.append("\n\n");
}

bool StreamSink::Deliver(const models::StockEvent& event) {
  // An event at or before after_ is skipped, yet the result still reports whether the body is
  // open.
  if (event.Position <= after_) return !body_->Ended();
  message_.clear();
  AppendEventMessage(message_, event);
  return body_->Push(message_);
}

std::shared_ptr<http::BodySource> NewCatchUp(std::shared_ptr<service::FeedService> feed, Uuid orgID,
                                             models::FeedPosition after,
                                             models::FeedPosition upto) {
  return std::make_shared<CatchUp>(std::move(feed), orgID, after, upto);
}

}  // namespace kb::handlers
