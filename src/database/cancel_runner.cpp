// The cancel requests' own threads and queue.
#include "database/cancel_runner.hpp"

#include <libpq-fe.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace kb::database {

// Runs blocking cancel calls on detached threads fed by a bounded queue. Submit adds a job; Serve
// takes it, calls PQcancel and reports back. The threads share ownership of State, so it outlives
// the runner while a call is still blocked.
struct CancelRunner::State {
  struct Job {
    std::shared_ptr<pg_cancel> cancel;
    std::function<void()> answered;
  };
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> queue;
  std::size_t room = 0;
  bool closed = false;

  void Serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      ready.wait(lock, [this] { return closed || !queue.empty(); });
      if (closed) return;
      Job job = std::move(queue.front());
      queue.pop_front();
      // Released for the call, so a blocked cancel holds up neither Submit nor the destructor.
      lock.unlock();
      char reason[256];
      PQcancel(job.cancel.get(), reason, sizeof reason);
      lock.lock();
      // Under the lock, so the runner's owner is still there to be told.
      if (!closed) job.answered();
    }
  }
};

CancelRunner::CancelRunner(std::size_t threads, std::size_t queue)
    : state_(std::make_shared<State>()) {
  state_->room = queue;
  for (std::size_t i = 0; i < threads; ++i) {
    std::thread([state = state_] { state->Serve(); }).detach();
  }
}

CancelRunner::~CancelRunner() {
  // Waits out a running answered callback, which therefore must not call Submit or destroy the
  // runner.
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->queue.clear();
  state_->ready.notify_all();
}

bool CancelRunner::Submit(std::shared_ptr<pg_cancel> cancel, std::function<void()> answered) {
  std::lock_guard lock(state_->mutex);
  // Jobs a thread has already taken don't count; a room of 0 refuses every job.
  if (state_->closed || state_->queue.size() >= state_->room) return false;
  state_->queue.push_back({std::move(cancel), std::move(answered)});
  state_->ready.notify_one();
  return true;
}

}  // namespace kb::database
