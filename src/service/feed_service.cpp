// The feed service: pages through the store, and the instance's one poller
// fanning events out to the sinks of their organization.
#include "service/feed_service.hpp"

#include <mutex>
#include <map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "logger/logger.hpp"
#include "repository/feed_repository.hpp"

namespace kb::service {

namespace {

namespace asio = boost::asio;

// Events read per poller statement; a longer backlog is read in rounds
// without waiting between them.
constexpr std::int64_t kPollBatch = 1000;

class feedService final : public FeedService {
 public:
  feedService(std::shared_ptr<repository::FeedRepository> feedRepo, FeedSettings settings)
      : feedRepo_(std::move(feedRepo)), settings_(settings), log_(logger::NewServiceLogger()) {}

  asio::awaitable<Result<EventPage>> GetEvents(Context ctx, Uuid orgID, models::FeedPosition after,
                                               std::int64_t limit) override {
    auto events = co_await feedRepo_->GetEvents(ctx, orgID, after, limit);
    if (!events) {
      log_->Error("failed to get stock events: ", events.error());
      co_return Fail(std::move(events.error()));
    }
    EventPage page{std::move(*events), after};
    if (!page.events.empty()) page.next = page.events.back().Position;
    co_return page;
  }

  asio::awaitable<Result<models::FeedPosition>> Follow(Uuid orgID,
                                                       std::shared_ptr<EventSink> sink) override {
    {
      std::lock_guard lock(mutex_);
      if (!RoomLocked()) co_return Fail(Error::Busy("too many open streams"));
      if (ready_) co_return AddLocked(orgID, std::move(sink));
    }
    // The first reader while none is open: the poller starts from the
    // feed's end as it is now.
    auto end = co_await feedRepo_->GetEnd(Context::Background());
    if (!end) {
      log_->Error("failed to get stock events: ", end.error());
      co_return Fail(std::move(end.error()));
    }
    std::lock_guard lock(mutex_);
    if (!RoomLocked()) co_return Fail(Error::Busy("too many open streams"));
    if (!ready_) {
      position_ = *end;
      ready_ = true;
    }
    co_return AddLocked(orgID, std::move(sink));
  }

  asio::awaitable<void> Watch() override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    {
      std::lock_guard lock(timerMutex_);
      if (stopped_) co_return;
      timer_ = &timer;
    }
    bool reported = false;  // a failing poll is logged once until one succeeds
    for (;;) {
      auto polled = co_await Poll();
      // A warning: the poller tries again by itself, and no request failed.
      if (!polled && !reported) log_->Warn("failed to poll stock events: ", polled.error());
      reported = !polled;
      // A full batch means more is waiting: read it before sleeping.
      if (!polled || !*polled) {
        timer.expires_after(settings_.pollEvery);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      std::lock_guard lock(timerMutex_);
      if (stopped_) {
        timer_ = nullptr;
        co_return;
      }
    }
  }

  void Stop() override {
    std::lock_guard lock(timerMutex_);
    stopped_ = true;
    if (timer_ != nullptr) {
      asio::steady_timer* timer = timer_;
      asio::post(timer->get_executor(), [this, timer] {
        std::lock_guard inner(timerMutex_);
        if (timer_ == timer) timer->cancel();
      });
    }
  }

 private:
  // One round while readers are open: the events after the last one handed
  // out. True when a full batch came (more may wait).
  asio::awaitable<Result<bool>> Poll() {
    models::FeedPosition after;
    {
      std::lock_guard lock(mutex_);
      if (!ready_) co_return false;
      after = position_;
    }
    // Only this task moves the position while readers are open, so it holds
    // across the statement.
    auto events = co_await feedRepo_->GetEvents(Context::Background(), std::nullopt, after,
                                                kPollBatch);
    if (!events) co_return Fail(std::move(events.error()));
    std::lock_guard lock(mutex_);
    for (const auto& event : *events) {
      auto found = sinks_.find(event.OrganizationID);
      if (found == sinks_.end()) continue;
      auto& list = found->second;
      std::erase_if(list, [this, &event](const std::shared_ptr<EventSink>& sink) {
        if (sink->Deliver(event)) return false;
        --count_;
        return true;
      });
      if (list.empty()) sinks_.erase(found);
    }
    if (!events->empty()) position_ = events->back().Position;
    // Readers that left while their organization was quiet.
    PruneLocked();
    // With none left, nothing is read until the next one comes, which starts
    // from the end as it is then.
    if (count_ == 0) ready_ = false;
    co_return static_cast<std::int64_t>(events->size()) == kPollBatch;
  }

  bool RoomLocked() {
    if (count_ >= settings_.maxStreams) PruneLocked();
    return count_ < settings_.maxStreams;
  }

  models::FeedPosition AddLocked(Uuid orgID, std::shared_ptr<EventSink> sink) {
    sinks_[orgID].push_back(std::move(sink));
    ++count_;
    return position_;
  }

  void PruneLocked() {
    for (auto it = sinks_.begin(); it != sinks_.end();) {
      count_ -= std::erase_if(it->second, [](const auto& sink) { return !sink->Open(); });
      it = it->second.empty() ? sinks_.erase(it) : std::next(it);
    }
  }

  std::shared_ptr<repository::FeedRepository> feedRepo_;
  const FeedSettings settings_;
  std::unique_ptr<logger::Logger> log_;

  std::mutex mutex_;
  bool ready_ = false;             // readers are open, and position_ is theirs
  models::FeedPosition position_;  // the last event handed out
  std::map<Uuid, std::vector<std::shared_ptr<EventSink>>> sinks_;
  std::int64_t count_ = 0;

  std::mutex timerMutex_;
  bool stopped_ = false;
  asio::steady_timer* timer_ = nullptr;  // while Watch waits
};

}  // namespace

std::shared_ptr<FeedService> NewFeedService(std::shared_ptr<repository::FeedRepository> feedRepo,
                                            FeedSettings settings) {
  return std::make_shared<feedService>(std::move(feedRepo), settings);
}

}  // namespace kb::service
