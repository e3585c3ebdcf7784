// The feed service's poller over a fake store: one statement per round for
// every organization, each event handed only to its organization's sinks,
// and the bound on open sinks.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "repository/feed_repository.hpp"
#include "service/feed_service.hpp"
#include "../await.hpp"

namespace kb::service {
namespace {

using models::FeedPosition;
using models::StockEvent;

// Answers the feed's end with `end`, and each poll with what onPoll gives
// (which may also act on the service in between, as a request would).
class FakeFeed final : public repository::FeedRepository {
 public:
  FeedPosition end{10, 5};
  int endsRead = 0;
  std::function<std::vector<StockEvent>(FeedPosition after)> onPoll;
  std::vector<FeedPosition> polledAfter;
  int perOrganization = 0;

  boost::asio::awaitable<Result<std::vector<StockEvent>>> GetEvents(
      Context, std::optional<Uuid> orgID, FeedPosition after, std::int64_t) override {
    if (orgID) {
      ++perOrganization;
      co_return std::vector<StockEvent>{};
    }
    polledAfter.push_back(after);
    co_return onPoll(after);
  }
  boost::asio::awaitable<Result<FeedPosition>> GetEnd(Context) override {
    ++endsRead;
    co_return end;
  }
};

class FakeSink final : public EventSink {
 public:
  bool Deliver(const StockEvent& event) override {
    if (!open) return false;
    got.push_back(event.Movement.ID);
    return true;
  }
  bool Open() const override { return open; }
  std::vector<std::int64_t> got;
  bool open = true;
};

StockEvent Event(Uuid org, std::uint64_t xact, std::int64_t id) {
  StockEvent event;
  event.OrganizationID = org;
  event.Position = {xact, id};
  event.Movement.ID = id;
  return event;
}

const Uuid kA = Uuid::NewV4();
const Uuid kB = Uuid::NewV4();

struct Harness {
  explicit Harness(std::int64_t maxStreams = 1000)
      : feed(std::make_shared<FakeFeed>()),
        service(NewFeedService(feed, FeedSettings{.maxStreams = maxStreams,
                                                  .pollEvery = std::chrono::milliseconds(1)})) {}
  // Runs the poller through `rounds` (each gives a round's events, or ends
  // the run with nullopt).
  void Run(std::vector<std::function<std::vector<StockEvent>()>> rounds) {
    std::size_t next = 0;
    feed->onPoll = [this, rounds, &next](FeedPosition) {
      if (next + 1 >= rounds.size()) service->Stop();
      return next < rounds.size() ? rounds[next++]() : std::vector<StockEvent>{};
    };
    testing::Await(service->Watch());
  }
  std::shared_ptr<FakeFeed> feed;
  std::shared_ptr<FeedService> service;
};

Result<FeedPosition> Follow(Harness& h, Uuid org, std::shared_ptr<EventSink> sink) {
  return testing::Await(h.service->Follow(org, std::move(sink)));
}

TEST(FeedService, OneStatementPerRoundFeedsEachOrganizationsSinks) {
  Harness h;
  auto a1 = std::make_shared<FakeSink>(), a2 = std::make_shared<FakeSink>();
  auto b = std::make_shared<FakeSink>();
  for (const auto& [org, sink] : std::vector<std::pair<Uuid, std::shared_ptr<FakeSink>>>{
           {kA, a1}, {kA, a2}, {kB, b}}) {
    EXPECT_EQ(Follow(h, org, sink), (FeedPosition{10, 5}));
  }
  EXPECT_EQ(h.feed->endsRead, 1);
  h.Run({[] { return std::vector{Event(kA, 11, 6), Event(kB, 11, 7), Event(kA, 12, 8)}; },
         [] { return std::vector<StockEvent>{}; }});
  EXPECT_EQ(a1->got, (std::vector<std::int64_t>{6, 8}));
  EXPECT_EQ(a2->got, (std::vector<std::int64_t>{6, 8}));
  EXPECT_EQ(b->got, (std::vector<std::int64_t>{7}));
  EXPECT_EQ(h.feed->polledAfter, (std::vector<FeedPosition>{{10, 5}, {12, 8}}));
  EXPECT_EQ(h.feed->perOrganization, 0);
}

TEST(FeedService, SinksBeyondTheBoundAreRefusedUntilOneCloses) {
  Harness h(2);
  auto first = std::make_shared<FakeSink>(), second = std::make_shared<FakeSink>();
  auto third = std::make_shared<FakeSink>();
  EXPECT_TRUE(Follow(h, kA, first));
  EXPECT_TRUE(Follow(h, kB, second));
  EXPECT_EQ(Follow(h, kA, third).error().kind, ErrorKind::Busy);
  first->open = false;
  EXPECT_TRUE(Follow(h, kA, third));
  h.Run({[] { return std::vector{Event(kA, 11, 6)}; },
         [&] {
           // A sink that refuses an event is let go too, and its place with it.
           third->open = false;
           return std::vector{Event(kA, 12, 7)};
         }});
  EXPECT_EQ(first->got, (std::vector<std::int64_t>{}));
  EXPECT_EQ(third->got, (std::vector<std::int64_t>{6}));
  EXPECT_TRUE(Follow(h, kA, std::make_shared<FakeSink>()));
}

// With no reader left the poller reads nothing, and the next reader starts
// from the feed's end as it is then.
TEST(FeedService, TheNextReaderAfterTheLastLeftStartsFromTheEndThen) {
  Harness h;
  auto only = std::make_shared<FakeSink>();
  EXPECT_TRUE(Follow(h, kA, only));
  h.Run({[&] {
    only->open = false;
    return std::vector{Event(kB, 11, 6)};
  }});
  h.feed->end = {20, 9};
  EXPECT_EQ(Follow(h, kA, std::make_shared<FakeSink>()), (FeedPosition{20, 9}));
  EXPECT_EQ(h.feed->endsRead, 2);
  EXPECT_EQ(h.feed->polledAfter, (std::vector<FeedPosition>{{10, 5}}));
}

}  // namespace
}  // namespace kb::service
