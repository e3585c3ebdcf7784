// Where cancel requests run. PQcancel blocks: it opens a connection of its own
// (with no time-out libpq 15 lets us set) and waits for the server to answer.
// So cancels never run on an I/O thread nor on the blocking pool that opens
// connections and looks host names up: they get a few threads of their own,
// detached, so one that never returns holds up neither another statement
// (the statement's grace ends it) nor the process's exit. When every thread is
// busy and the queue is full, a cancel is not asked for at all: the
// statement's connection is closed at once, which ends it on the server too.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

struct pg_cancel;

namespace kb::database {

class CancelRunner {
 public:
  CancelRunner(std::size_t threads, std::size_t queue);
  // Later answers are dropped, so nothing reaches a finished I/O context.
  ~CancelRunner();
  CancelRunner(const CancelRunner&) = delete;
  CancelRunner& operator=(const CancelRunner&) = delete;

  // Queues PQcancel on `cancel`; `answered` runs on a runner thread once it
  // returns, unless the runner has been destroyed by then. False when the
  // queue is full.
  bool Submit(std::shared_ptr<pg_cancel> cancel, std::function<void()> answered);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kb::database
