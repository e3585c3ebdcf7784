// The request context: the first argument of every service and store
// operation. It carries the request's cancellation: the HTTP engine emits
// cancellation on the slot when the client goes away, and the database layer
// binds its waits to the slot so a running statement is cancelled on the server.
// It also carries the opaque key of the tenant the request acts for (0: none),
// which the database layer uses to bound what one tenant holds at once.
// A request whose statements must all be one transaction (one under an
// idempotency key) carries that transaction too: the database layer then runs
// every statement of the request on it, whichever store sends it.
// A departure emitted while nothing waits on the slot reaches no handler, so a
// context made by a CancelSource also sees whether its request was cancelled
// already: work about to start for a client that left is then not started.
#pragma once

#include <cstdint>

#include <boost/asio/cancellation_signal.hpp>

namespace kb {

namespace database {
class RequestTransaction;
}

class CancelSource;

class Context {
 public:
  // A context that is never cancelled (start-up checks, tests).
  Context() = default;
  // Cancelled only through the slot: it never reports an earlier emission.
  explicit Context(boost::asio::cancellation_slot slot) : slot_(slot) {}

  // The slot to bind to an asynchronous wait; unconnected for Background().
  boost::asio::cancellation_slot Slot() const { return slot_; }

  // Whether the request was cancelled before now. Read it on the thread that
  // emits the cancellation (the request's I/O thread): the flag is a plain one.
  bool Cancelled() const { return cancelled_ != nullptr && *cancelled_; }

  static Context Background() { return Context{}; }

  std::uint64_t Tenant() const { return tenant_; }
  // The same request acting for `tenant`.
  Context ForTenant(std::uint64_t tenant) const {
    Context copy = *this;
    copy.tenant_ = tenant;
    return copy;
  }
  // A context for a part of this request, cancelled through `slot` only.
  Context Part(boost::asio::cancellation_slot slot) const {
    Context part(slot);
    part.tenant_ = tenant_;
    part.joined_ = joined_;
    return part;
  }

  // The transaction every statement of the request joins, if any.
  database::RequestTransaction* Joined() const { return joined_; }
  // The same request with every statement on `transaction`, which outlives
  // the contexts made from this one.
  Context Joining(database::RequestTransaction* transaction) const {
    Context copy = *this;
    copy.joined_ = transaction;
    return copy;
  }

 private:
  friend class CancelSource;
  Context(boost::asio::cancellation_slot slot, const bool* cancelled)
      : slot_(slot), cancelled_(cancelled) {}

  boost::asio::cancellation_slot slot_;
  const bool* cancelled_ = nullptr;  // owned by the CancelSource, if any
  std::uint64_t tenant_ = 0;
  database::RequestTransaction* joined_ = nullptr;
};

}  // namespace kb
