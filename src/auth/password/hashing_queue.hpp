// The bounded queue of password work (bcrypt hashing and checking) and the
// threads of its own that do it. bcrypt takes tens of milliseconds of CPU a
// call, so the queue is short: beyond its bound a caller is refused at once
// instead of waiting behind seconds of work, and work whose client has gone
// is dropped before it starts. Connection opens and statement cancels run on
// the runtime's blocking pool and never wait behind a hash.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/context.hpp"
#include "common/error.hpp"

namespace kb::password {

class HashingQueue {
 public:
  // threads hash at once; at most bound calls are queued or running.
  HashingQueue(std::size_t threads, std::size_t bound);
  // Waits for the work already accepted; what a departed client left is
  // skipped, the rest still resumes its callers on their own executors.
  ~HashingQueue();
  HashingQueue(const HashingQueue&) = delete;
  HashingQueue& operator=(const HashingQueue&) = delete;

  // HashPassword on the queue's threads. Besides its errors: ErrorKind::Busy
  // "password hashing is busy" when bound calls are already waiting, and
  // ErrorKind::Canceled when ctx was cancelled before the hash began (before
  // the call, too, for a context that tells so: see Context::Cancelled).
  boost::asio::awaitable<Result<std::string>> Hash(Context ctx, std::string password);

  // CheckPassword on the queue's threads, with the same Busy and Canceled
  // failures; otherwise whether the password matches.
  boost::asio::awaitable<Result<bool>> Check(Context ctx, std::string password, std::string hash);

  struct Stats {
    std::size_t queued = 0;   // accepted, not yet begun
    std::size_t running = 0;  // being worked on now
    std::size_t bound = 0;
    std::uint64_t refused = 0;  // calls answered Busy so far
  };
  // Read from any thread; the counts are each exact, together only nearly.
  Stats Snapshot() const;

 private:
  template <class T, class Work>
  boost::asio::awaitable<Result<T>> Run(Context ctx, Work work);

  const std::size_t bound_;
  std::atomic<std::size_t> pending_{0};  // accepted and not finished
  std::atomic<std::size_t> running_{0};
  std::atomic<std::uint64_t> refused_{0};
  boost::asio::thread_pool threads_;
};

// One hashing thread per core; bound == 0 takes the default of sixteen calls
// per core: about a second of work at cost 10, so that a burst of logins
// waits its turn instead of being refused, and refused clients coming
// straight back do not take the cores the hashing needs.
std::shared_ptr<HashingQueue> NewHashingQueue(std::size_t cores, std::size_t bound = 0);

}  // namespace kb::password
