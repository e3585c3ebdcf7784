// The parts of an event stream's answer (server-sent events): the message
// of one event, the sink that pushes a followed organization's events into
// the open answer, and the catch-up that sends the events a resuming client
// missed before the live ones.
#pragma once

#include <memory>
#include <string>

#include "common/uuid.hpp"
#include "http/live_body.hpp"
#include "http/response.hpp"
#include "models/event_form.hpp"
#include "service/feed_service.hpp"

namespace kb::handlers {

// "id: <position>\nevent: <kind>\ndata: <event JSON>\n\n".
void AppendEventMessage(std::string& out, const models::StockEvent& event);

// Pushes each event after `after` into the answer.
class StreamSink final : public service::EventSink {
 public:
  StreamSink(std::shared_ptr<http::LiveBody> body, models::FeedPosition after)
      : body_(std::move(body)), after_(after) {}
  bool Deliver(const models::StockEvent& event) override;
  bool Open() const override { return !body_->Ended(); }

 private:
  std::shared_ptr<http::LiveBody> body_;
  const models::FeedPosition after_;
  std::string message_;  // reused: the poller's thread only
};

// The messages of orgID's events after `after` up to and including `upto`,
// read a page at a time as the client takes them.
std::shared_ptr<http::BodySource> NewCatchUp(std::shared_ptr<service::FeedService> feed, Uuid orgID,
                                             models::FeedPosition after, models::FeedPosition upto);

}  // namespace kb::handlers
