// The connections of one I/O context. Only that context's thread touches a
// pool, so taking and returning a connection needs no lock. A connection is
// idle, held by one caller (a transaction, or any statement when pipelining
// is off), a pipeline that autocommit statements share, or a pipeline of the
// searches' lane. Statements that find no place wait in arrival order.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/error.hpp"
#include "database/cancel_watch.hpp"
#include "database/connect_params.hpp"
#include "database/handle.hpp"
#include "database/pg_connection.hpp"
#include "database/pipeline.hpp"

namespace kb::database {

inline constexpr const char* kClosedMessage = "sql: database is closed";

class ConnectionPool {
 public:
  // `depth` bounds the statements in flight on one pipeline.
  ConnectionPool(boost::asio::io_context& io, const ConnectParams& params, std::size_t bound,
                 std::size_t depth = 1);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  struct Lease {
    std::unique_ptr<PgConnection> connection;
    bool fresh = false;  // opened for this request rather than taken from the pool
  };

  // A live connection: an idle one, a new one while under the bound, or the
  // next one given back. Errors: Canceled, "sql: database is closed", or why
  // a new connection could not be opened. Host names are looked up on the
  // blocking pool.
  boost::asio::awaitable<Result<Lease>> Acquire(CancelWatch& watch,
                                                boost::asio::thread_pool& blocking);

  struct Place {
    std::shared_ptr<Pipeline> pipeline;  // with a place reserved for the caller
    bool fresh = false;                  // opened for this request
  };

  // A place for one autocommit statement on a pipeline, chosen in this
  // order: a pipeline still holding the statements of this turn of the I/O
  // loop (they leave in one segment, which costs the server one wake-up
  // instead of one each); an idle connection; the moving pipeline with the fewest in flight
  // and room left (and, while under the bound, one more connection is opened
  // in the background for the statements to come, since opening takes far
  // longer than a statement); a new connection while under the bound; else
  // the next place that frees up. Nobody overtakes a statement already
  // waiting. Errors as for Acquire.
  boost::asio::awaitable<Result<Place>> Join(CancelWatch& watch,
                                             boost::asio::thread_pool& blocking);

  // The searches' lane: pipelines of searches only, each on a connection
  // that holds one place of the searches' bound until it drains, so a slow
  // search holds up only searches and the searches never hold more
  // connections than their bound. A place on a lane pipeline with room (the
  // one holding this turn's statements first, else the one with the fewest
  // in flight), if any.
  std::shared_ptr<Pipeline> JoinLane();
  // Whether the pool has a lane pipeline, or one is being started.
  bool HasLane() const;
  // A lane pipeline is about to be started on a connection still to be
  // acquired (StartLane or AbandonLane follows).
  void BeginLane() { ++lanes_starting_; }
  void AbandonLane();
  // A lane pipeline over `connection` (taken with Acquire), with the
  // caller's place reserved.
  std::shared_ptr<Pipeline> StartLane(std::unique_ptr<PgConnection> connection);
  // What runs each time a lane pipeline has drained and given its
  // connection back (the searches' place is given up); set once, before
  // any lane starts.
  void OnLaneDrained(std::function<void()> drained) { lane_drained_ = std::move(drained); }
  // Waits in arrival order for room on a lane pipeline of this pool. Gives
  // a place, or none when the pool's last lane has gone (the caller then
  // looks again). Canceled when the watch fires first.
  boost::asio::awaitable<Result<std::shared_ptr<Pipeline>>> WaitForLane(CancelWatch& watch);

  // From a pipeline: it moved, so waiting statements may take its room.
  void Progressed(Pipeline& pipeline);
  // From a pipeline with nothing in flight or reserved: its connection comes
  // back as after Release.
  void Drained(std::shared_ptr<Pipeline> pipeline);

  // Takes a connection back after a statement: kept when it can serve another
  // one, closed (and its place given to a waiting statement) otherwise.
  void Release(std::unique_ptr<PgConnection> connection);

  // Closes the idle connections; every later Acquire fails.
  void Close();

  // How the pool stands now; on the pool's thread only, like everything else.
  PoolStats Stats() const;

 private:
  struct Waiter;
  void Enqueue(Waiter& waiter);
  void Unlink(Waiter& waiter);
  Waiter* PopFront();
  // A connection has gone: its place passes to the first waiter, if any.
  void GiveUpPlace();
  // What a statement waiting in line was handed: a connection, a place on a
  // pipeline, or (with neither) a place under the bound when may_open.
  struct Handed {
    std::unique_ptr<PgConnection> connection;
    std::shared_ptr<Pipeline> place;
    bool may_open = false;
  };
  // Waits in line at the bound; a pipelined statement takes a place on a
  // pipeline too. A cancelled wait gives back whatever it was handed.
  boost::asio::awaitable<Result<Handed>> WaitInLine(CancelWatch& watch, bool pipelined);
  // Opens a connection in the place this request holds under the bound, and
  // gives the place up when that fails.
  boost::asio::awaitable<Result<std::unique_ptr<PgConnection>>> OpenInPlace(
      CancelWatch& watch, boost::asio::thread_pool& blocking);
  // An idle connection still alive, if any.
  std::unique_ptr<PgConnection> TakeIdle();
  // A pipeline of `connection`, with the caller's place reserved.
  std::shared_ptr<Pipeline> StartPipeline(std::unique_ptr<PgConnection> connection);
  // Of the pipelines in the lane or out of it, the one with room and the
  // fewest in flight.
  std::shared_ptr<Pipeline> Roomiest(bool in_lane) const;
  // Of the pipelines in the lane or out of it, one with room still holding
  // this turn's statements.
  std::shared_ptr<Pipeline> Batching(bool in_lane) const;
  // Opens one more connection off the statements' path, if under the bound
  // and none is being opened so already; it joins the idle ones.
  void OpenSpare(boost::asio::thread_pool& blocking);
  boost::asio::awaitable<void> OpenInBackground(boost::asio::thread_pool* blocking);

  boost::asio::io_context& io_;
  const ConnectParams& params_;
  const std::size_t bound_;
  const std::size_t depth_;
  std::size_t open_ = 0;  // open or being opened, idle ones included
  std::vector<std::unique_ptr<PgConnection>> idle_;
  // With statements in flight or reserved, lane pipelines included.
  std::vector<std::shared_ptr<Pipeline>> pipelines_;
  std::function<void()> lane_drained_;
  std::size_t lanes_ = 0;  // lane pipelines in pipelines_
  std::size_t lanes_starting_ = 0;
  struct LaneWaiter;
  std::deque<std::shared_ptr<LaneWaiter>> lane_waiters_;
  // Hands waiting searches the room of a lane pipeline; with no lane left,
  // wakes them all to look again.
  void OfferLane(Pipeline* pipeline);
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  bool closed_ = false;
  bool opening_spare_ = false;
  // Ends a background opening when the pool is closed.
  boost::asio::cancellation_signal spare_signal_;
};

}  // namespace kb::database
