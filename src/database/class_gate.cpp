// Entering and leaving the bounded class of statements.
#include "database/class_gate.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace kb::database {

namespace asio = boost::asio;

asio::awaitable<Result<void>> ClassGate::Enter(CancelWatch& watch) {
  if (watch.Canceled()) co_return Fail(Error::Canceled());
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (held_ < bound_ && waiting_.empty()) {
      ++held_;
      co_return Result<void>{};
    }
    waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    waiting_.push_back(waiter);
  }
  // Leave wakes the waiter by a post to this thread, which cannot run before
  // the wait below has started.
  watch.Arm(waiter->timer);
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  watch.Disarm();
  bool granted = false;
  {
    std::lock_guard lock(mutex_);
    granted = waiter->granted;
    if (!granted) std::erase(waiting_, waiter);
  }
  if (!granted) co_return Fail(Error::Canceled());
  if (watch.Canceled()) {
    Leave();
    co_return Fail(Error::Canceled());
  }
  co_return Result<void>{};
}

void ClassGate::Leave() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --held_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
    next->granted = true;
  }
  asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
}

bool ClassGate::TryEnter() {
  std::lock_guard lock(mutex_);
  if (held_ >= bound_ || !waiting_.empty()) return false;
  ++held_;
  return true;
}

bool ClassGate::Waiting() {
  std::lock_guard lock(mutex_);
  return !waiting_.empty();
}

}  // namespace kb::database
