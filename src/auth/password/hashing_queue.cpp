// The password queue: a count of accepted calls against the bound, a flag per
// call that the caller's cancellation sets, and a thread pool of its own.
// Calls whose context was cancelled already are refused at once.
#include "auth/password/hashing_queue.hpp"

#include <algorithm>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>

#include "auth/password/password.hpp"
#include "common/runtime.hpp"

namespace kb::password {

namespace asio = boost::asio;

// Runs password work on the queue's own threads while the calling coroutine waits. Hash and Check
// pack their arguments into a callable and hand it to Run, which takes a place in pending_ or
// fails with Busy, ties the caller's cancellation to a flag, and sends the job to the pool. The
// job itself gives the place back, so the counters are shared between callers and pool threads and
// are atomic. A thread count or bound of zero is raised to one.
HashingQueue::HashingQueue(std::size_t threads, std::size_t bound)
    : bound_(std::max<std::size_t>(1, bound)), threads_(std::max<std::size_t>(1, threads)) {}

// The join is explicit because the pool's own destructor would stop it first and abandon queued
// jobs. Jobs hold this and touch the counters, so they must end before the members go.
HashingQueue::~HashingQueue() { threads_.join(); }

template <class T, class Work>
asio::awaitable<Result<T>> HashingQueue::Run(Context ctx, Work work) {
  // A client that left before the call (while its user was looked up, say)
  // emitted when no handler of the queue was there to hear it: its context
  // still tells, here on the caller's thread. Refused before the bound, so it
  // takes no place a waiting client could have.
  if (ctx.Cancelled()) co_return Fail(Error::Canceled());
  if (pending_.fetch_add(1, std::memory_order_relaxed) >= bound_) {
    pending_.fetch_sub(1, std::memory_order_relaxed);
    refused_.fetch_add(1, std::memory_order_relaxed);
    co_return Fail(Error::Busy("password hashing is busy"));
  }
  // The client's departure is emitted on the caller's I/O thread; the queue's
  // threads only read the flag it leaves, just before the work would start.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  asio::cancellation_slot slot = ctx.Slot();
  if (slot.is_connected()) {
    slot.assign([gone](asio::cancellation_type type) {
      if (type != asio::cancellation_type::none) gone->store(true, std::memory_order_relaxed);
    });
  }
  auto job = [this, gone, work = std::move(work)]() mutable -> Result<T> {
    running_.fetch_add(1, std::memory_order_relaxed);
    Result<T> result = gone->load(std::memory_order_relaxed) ? Result<T>(Fail(Error::Canceled()))
                                                             : Result<T>(work());
    running_.fetch_sub(1, std::memory_order_relaxed);
    pending_.fetch_sub(1, std::memory_order_relaxed);
    return result;
  };
  Result<T> result = co_await OffloadBlocking(threads_, std::move(job));
  if (slot.is_connected()) slot.clear();
  co_return result;
}

asio::awaitable<Result<std::string>> HashingQueue::Hash(Context ctx, std::string password) {
  // HashPassword takes a view, so the callable owns the string and keeps the text alive until a
  // pool thread has run it.
  auto work = [password = std::move(password)] { return HashPassword(password); };
  co_return co_await Run<std::string>(ctx, std::move(work));
}

asio::awaitable<Result<bool>> HashingQueue::Check(Context ctx, std::string password,
                                                  std::string hash) {
  auto work = [password = std::move(password), hash = std::move(hash)] {
    return CheckPassword(password, hash);
  };
  co_return co_await Run<bool>(ctx, std::move(work));
}

HashingQueue::Stats HashingQueue::Snapshot() const {
  Stats stats;
  // The two loads are not one snapshot. If 4 are running at the first load and jobs finish before
  // the second gives 3, the unsigned difference would wrap to a huge number; the test below
  // reports 0 instead.
  const std::size_t running = running_.load(std::memory_order_relaxed);
  const std::size_t pending = pending_.load(std::memory_order_relaxed);
  stats.running = running;
  stats.queued = pending > running ? pending - running : 0;
  stats.bound = bound_;
  stats.refused = refused_.load(std::memory_order_relaxed);
  return stats;
}

std::shared_ptr<HashingQueue> NewHashingQueue(std::size_t cores, std::size_t bound) {
  // Four cores without a given bound allow 64 calls. Zero for both arguments yields zero here,
  // which the constructor raises to one.
  return std::make_shared<HashingQueue>(cores, bound != 0 ? bound : 16 * cores);
}

}  // namespace kb::password
