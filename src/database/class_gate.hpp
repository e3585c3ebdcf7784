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

#include "common/error.hpp"
#include "database/cancel_watch.hpp"

namespace kb::database {

class ClassGate {
 public:
  explicit ClassGate(std::size_t bound) : bound_(bound) {}

  // A place in the class, on the calling I/O thread; Canceled when the watch
  // fires first. Every success is paired with one Leave.
  boost::asio::awaitable<Result<void>> Enter(CancelWatch& watch);

  // A place at once, if one is free and nobody waits for it.
  bool TryEnter();

  // Gives the place back: to the first waiter, if any. Any thread may call it.
  void Leave();

  // Whether anyone waits for a place: then nobody should overtake them by
  // sharing a place already held.
  bool Waiting();

 private:
  // The timer never expires on its own; it is cancelled on the waiter's own
  // thread to wake it. Shared, since the waking post may outlive the wait.
  struct Waiter {
    explicit Waiter(boost::asio::any_io_executor executor)
        : timer(executor, boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer timer;
    bool granted = false;  // handed a place by Leave; under mutex_
  };

  const std::size_t bound_;
  std::mutex mutex_;
  std::size_t held_ = 0;
  std::deque<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace kb::database
