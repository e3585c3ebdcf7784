// One pooled connection in libpq's pipeline mode, shared by the autocommit
// statements of its I/O thread: each statement is sent at once behind the
// ones in flight, with its own Sync (so its own implicit transaction, and an
// error aborts only its own sync group), and the answers come back in order.
// What is sent in one turn of the I/O loop is held in the kernel and leaves
// together at the turn's end: loopback sends are dear, chiefly for waking
// the server each time.
// A reader coroutine runs while anything is in flight; it hands each
// statement its outcome and tells the pool when room appears or the
// pipeline has drained.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "database/cancel_watch.hpp"
#include "database/handle.hpp"
#include "database/pg_connection.hpp"

namespace kb::database {

class ConnectionPool;

class Pipeline : public std::enable_shared_from_this<Pipeline> {
 public:
  using Clock = std::chrono::steady_clock;
  // A pipeline whose oldest statement has not moved for this long is taken
  // as stuck (a lock, a slow statement): it gets no new statements.
  static constexpr Clock::duration kStall = std::chrono::milliseconds(10);

  // A pipeline `in_lane` carries only searches, on a connection their bound
  // lets them hold (see ConnectionPool::StartLane).
  Pipeline(ConnectionPool& pool, boost::asio::io_context& io,
           std::unique_ptr<PgConnection> connection, bool in_lane = false);
  bool InLane() const { return in_lane_; }

  // A place for a statement about to be sent here; Run takes it, Unreserve
  // gives it back unused.
  void Reserve() { ++reserved_; }
  void Unreserve();

  // Sends the statement into the pipeline (taking the reserved place) and
  // waits for its outcome. When the watch fires while it is in flight, the
  // server is asked to cancel it only if it is the one running and nothing
  // was sent behind it; otherwise it runs to its end and its outcome stands.
  // `unsent` is set only when libpq refused it with nothing else in flight,
  // so it cannot have reached the server.
  boost::asio::awaitable<PgConnection::Outcome> Run(std::string_view sql,
                                                    std::span<const Param> params,
                                                    Planning planning, CancelWatch& watch,
                                                    boost::asio::thread_pool& blocking);

  // Whether one more statement may go behind the ones in flight: up, not
  // settling a cancel, fewer than `depth` places taken and moving.
  bool Accepts(std::size_t depth, Clock::time_point now) const;
  // Whether statements sent in this turn of the I/O loop are being held to
  // leave together; one more joins them at no cost of its own.
  bool Batching() const { return batching_; }
  // Statements in flight or about to be sent.
  std::size_t Load() const { return reserved_ + in_flight_.size(); }

  // The connection back, once drained (the pool calls this from Drained).
  std::unique_ptr<PgConnection> TakeConnection();

 private:
  struct Entry;
  boost::asio::awaitable<void> Read(std::shared_ptr<Pipeline> self);
  // Hands out every complete outcome that has arrived.
  void Dispatch();
  void Complete(Entry& entry);
  void FailAll(const Error& error);
  // Tells the pool what changed: room, or nothing left in flight.
  void Settle();
  // Holds the statements sent from now to the end of this turn of the I/O
  // loop, then lets them go in one segment.
  void HoldUntilTurnEnds();

  ConnectionPool& pool_;
  boost::asio::io_context& io_;
  const bool in_lane_;
  std::unique_ptr<PgConnection> connection_;
  std::deque<Entry*> in_flight_;  // in sending order; each lives in its caller's frame
  std::size_t reserved_ = 0;
  Clock::time_point last_progress_{};
  bool reading_ = false;
  bool cancelling_ = false;  // a cancel was asked for and is not settled yet
  bool broken_ = false;
  bool batching_ = false;
};

}  // namespace kb::database
