// The bound on the pooled connections one slow class of statements (the
// searches) may hold at once, across every I/O thread's pool, so that the
// other statements always keep the rest of the pool. Statements of the class
// beyond the bound wait in arrival order; a waiter whose client leaves drops
// out of the queue. Only statements of the class ever touch the gate.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/error.hpp"
#include "database/cancel_watch.hpp"

namespace kb::database {

class ClassGate {
 public:
  explicit ClassGate(std::size_t bound) : bound_(bound) {}

  std::size_t Bound() const { return bound_; }

  // A place in the class, on the calling I/O thread, once fewer than `limit`
  // (at most the bound) are held; Canceled when the watch fires first.
  // Every success is paired with one Leave.
  boost::asio::awaitable<Result<void>> Enter(CancelWatch& watch,
                                             std::size_t limit = static_cast<std::size_t>(-1));

  // A place at once, if fewer than `limit` are held and nobody waits.
  bool TryEnter(std::size_t limit = static_cast<std::size_t>(-1));

  // Gives the place back: to the first waiter, if its limit allows. Any
  // thread may call it.
  void Leave();

  // Whether anyone waits for a place: then nobody should overtake them by
  // sharing a place already held.
  bool Waiting();
  // Places held now.
  std::size_t Held();

 private:
  // The timer never expires on its own; it is cancelled on the waiter's own
  // thread to wake it. Shared, since the waking post may outlive the wait.
  struct Waiter {
    explicit Waiter(boost::asio::any_io_executor executor)
        : timer(executor, boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer timer;
    std::size_t limit = 0;
    bool granted = false;  // handed a place by Leave; under mutex_
  };
  // Hands places to the first waiters whose limits allow; under mutex_.
  std::vector<std::shared_ptr<Waiter>> GrantLocked();

  const std::size_t bound_;
  std::mutex mutex_;
  std::size_t held_ = 0;
  std::deque<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace kb::database
