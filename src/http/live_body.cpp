// The hand-over between a live answer's producer and its connection.
#include "http/live_body.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kb::http {

namespace asio = boost::asio;

// The timer the connection waits on. A producer on another thread only ever
// posts its cancellation onto the timer's own executor.
struct LiveBody::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
};

LiveBody::LiveBody(LiveBodyOptions options) : options_(std::move(options)) {}

bool LiveBody::Push(std::string_view piece) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  if (sending_ + pending_.size() + piece.size() > options_.max_behind_bytes) {
    ended_ = true;
    pending_.clear();
    // What is held goes back now: the client is dropped, not served later.
    pending_.shrink_to_fit();
    WakeLocked();
    return false;
  }
  pending_.append(piece);
  WakeLocked();
  return true;
}

void LiveBody::End() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  WakeLocked();
}

void LiveBody::Abandon() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  pending_.clear();
  WakeLocked();
}

bool LiveBody::Ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool LiveBody::Take(std::string& out) {
  std::lock_guard lock(mutex_);
  out.clear();
  out.swap(pending_);
  // The connection writes it before it takes or waits again.
  sending_ = out.size();
  return !ended_;
}

void LiveBody::WakeLocked() {
  if (!waiter_) return;
  auto waiter = std::move(waiter_);
  asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
}

asio::awaitable<void> LiveBody::Wait(std::chrono::steady_clock::time_point until) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  waiter->timer.expires_at(until);
  {
    std::lock_guard lock(mutex_);
    sending_ = 0;  // what was taken has gone out
    if (ended_ || !pending_.empty()) co_return;
    waiter_ = waiter;
  }
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  std::lock_guard lock(mutex_);
  if (waiter_ == waiter) waiter_.reset();
}

}  // namespace kb::http
