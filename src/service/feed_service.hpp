// The change feed: an organization's stock events in commit order, read
// page by page after a position or followed as they happen. One poller per
// instance reads every organization's new events with one statement per
// round and hands each to the open streams of its organization, so the
// database sees the same load for one stream or a thousand, and a change
// made through any instance reaches the streams of every instance.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "models/event_form.hpp"

namespace kb::repository {
class FeedRepository;
}  // namespace kb::repository

namespace kb::service {

// Where a followed organization's events go. Called on the poller's thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Takes the next event; false when the sink wants no more (its reader left).
  virtual bool Deliver(const models::StockEvent& event) = 0;
  // Whether the reader is still there. Any thread.
  virtual bool Open() const = 0;
};

struct EventPage {
  std::vector<models::StockEvent> events;
  models::FeedPosition next;  // the last event's position, or the one asked after
};

struct FeedSettings {
  std::int64_t maxStreams = 1000;  // open sinks at once
  std::chrono::milliseconds pollEvery{100};
};

class FeedService {
 public:
  virtual ~FeedService() = default;

  // Up to limit events of orgID after `after`. The store's error.
  virtual boost::asio::awaitable<Result<EventPage>> GetEvents(Context ctx, Uuid orgID,
                                                              models::FeedPosition after,
                                                              std::int64_t limit) = 0;

  // Hands sink every event of orgID after the position it gives (the last
  // one the poller has handed out, or the feed's end when no other reader
  // is open); the caller reads what lies before it with GetEvents.
  // ErrorKind::Busy when maxStreams sinks are open; the store's error.
  virtual boost::asio::awaitable<Result<models::FeedPosition>> Follow(
      Uuid orgID, std::shared_ptr<EventSink> sink) = 0;

  // Polls the ledger every pollEvery while sinks are open, until Stop; run
  // as its own task.
  virtual boost::asio::awaitable<void> Watch() = 0;
  // Ends Watch at its next wait. Any thread.
  virtual void Stop() = 0;
};

std::shared_ptr<FeedService> NewFeedService(std::shared_ptr<repository::FeedRepository> feedRepo,
                                            FeedSettings settings);

}  // namespace kb::service
