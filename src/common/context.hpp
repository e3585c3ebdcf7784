// The request context: the first argument of every service and store
// operation. It carries the request's cancellation: the HTTP engine emits
// cancellation on the slot when the client goes away, and the database layer
// binds its waits to the slot so a running statement is cancelled on the server.
#pragma once

#include <boost/asio/cancellation_signal.hpp>

namespace kb {

class Context {
 public:
  // A context that is never cancelled (start-up checks, tests).
  Context() = default;
  explicit Context(boost::asio::cancellation_slot slot) : slot_(slot) {}

  // The slot to bind to an asynchronous wait; unconnected for Background().
  boost::asio::cancellation_slot Slot() const { return slot_; }

  static Context Background() { return Context{}; }

 private:
  boost::asio::cancellation_slot slot_;
};

}  // namespace kb
