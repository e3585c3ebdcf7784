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

namespace {

// Wakes granted waiters on their own threads.
template <class Waiters>
void WakeAll(Waiters& waiters) {
  for (auto& woken : waiters) {
    asio::post(woken->timer.get_executor(), [woken] { woken->timer.cancel(); });
  }
}

}  // namespace

asio::awaitable<Result<void>> ClassGate::Enter(CancelWatch& watch, std::size_t limit) {
  if (watch.Canceled()) co_return Fail(Error::Canceled());
  limit = std::min(limit, bound_);
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (held_ < limit && waiting_.empty()) {
      ++held_;
      co_return Result<void>{};
    }
    waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    waiter->limit = limit;
    waiting_.push_back(waiter);
  }
  // Leave wakes the waiter by a post to this thread, which cannot run before
  // the wait below has started.
  watch.Arm(waiter->timer);
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  watch.Disarm();
  bool granted = false;
  std::vector<std::shared_ptr<Waiter>> next;
  {
    std::lock_guard lock(mutex_);
    granted = waiter->granted;
    if (!granted) {
      std::erase(waiting_, waiter);
      // The waiter ahead of the others may have been the one a place could
      // not go to.
      next = GrantLocked();
    }
  }
  WakeAll(next);
  if (!granted) co_return Fail(Error::Canceled());
  if (watch.Canceled()) {
    Leave();
    co_return Fail(Error::Canceled());
  }
  co_return Result<void>{};
}

bool ClassGate::TryEnter(std::size_t limit) {
  std::lock_guard lock(mutex_);
  if (held_ >= std::min(limit, bound_) || !waiting_.empty()) return false;
  ++held_;
  return true;
}

std::vector<std::shared_ptr<ClassGate::Waiter>> ClassGate::GrantLocked() {
  std::vector<std::shared_ptr<Waiter>> granted;
  while (!waiting_.empty() && held_ < waiting_.front()->limit) {
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    next->granted = true;
    ++held_;
    granted.push_back(std::move(next));
  }
  return granted;
}

void ClassGate::Leave() {
  std::vector<std::shared_ptr<Waiter>> next;
  {
    std::lock_guard lock(mutex_);
    --held_;
    next = GrantLocked();
  }
  WakeAll(next);
}

bool ClassGate::Waiting() {
  std::lock_guard lock(mutex_);
  return !waiting_.empty();
}

std::size_t ClassGate::Held() {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace kb::database
