// One libpq connection driven without blocking on the I/O context it was
// opened on, with one way of running statements: each is sent in libpq's
// pipeline mode behind the ones in flight, with its own Sync, and the answers
// come back in order. Autocommit statements of many requests may share the
// connection that way; a transaction's BEGIN, statements and COMMIT take the
// same path on a connection the transaction holds alone. Asio watches a dup()
// of libpq's socket, so neither side ever closes the other's descriptor.
// Everything here runs on the connection's I/O thread, except Failed().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/error_code.hpp>

#include "common/error.hpp"
#include "database/cancel_runner.hpp"
#include "database/cancel_watch.hpp"
#include "database/connect_params.hpp"
#include "database/handle.hpp"
#include "database/text_map.hpp"

struct pg_conn;
struct pg_cancel;

namespace kb::database {

class PgConnection : public std::enable_shared_from_this<PgConnection> {
 public:
  // How long a statement waits for the server to confirm its cancellation
  // before it fails as cancelled and the connection is closed: a stopped
  // server, or a network that swallows everything, must not keep a request
  // (and so the process's shutdown) waiting for ever.
  static constexpr std::chrono::seconds kCancelGrace{3};

  PgConnection(boost::asio::io_context& io, CancelRunner& canceller);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  boost::asio::io_context& Io() { return io_; }

  // Connects and authenticates. libpq looks the host name up while it starts
  // the connection, which blocks, so that first step runs on the blocking
  // pool. Errors: libpq's message, or Canceled.
  boost::asio::awaitable<Result<void>> Open(const ConnectParams& params, CancelWatch& watch,
                                            boost::asio::thread_pool& blocking);

  struct Outcome {
    Result<QueryResult> result;
    // The statement never left this process, so running it elsewhere cannot
    // run it twice.
    bool unsent = false;
  };

  // Sends one statement and waits for its outcome. A text run with
  // Planning::Reuse is prepared in the statement's own sync group the first
  // time this connection meets it. When the watch fires, the statement is
  // cancelled on the server only once every statement in flight here has
  // lost its client (so only the one running, with nothing of another
  // request behind it); otherwise it runs to its end and its outcome stands.
  // A cancellation the server has not confirmed within kCancelGrace fails
  // every statement in flight here as cancelled and closes the connection.
  boost::asio::awaitable<Outcome> Run(std::string_view sql, std::span<const Param> params,
                                      Planning planning, CancelWatch& watch);

  // Shuts a connection with nothing in flight that is still inside a
  // transaction (after a failed ROLLBACK, a BEGIN run as a statement of its
  // own): it is of no use to anyone else.
  void ShutIfLeftInTransaction();

  // Fails whatever is in flight and closes the connection.
  void Shut();

  // Whether the connection broke or was shut; any thread may ask.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }

  // Whether statements sent in this turn of the I/O loop are being held to
  // leave together, so one more joins them at no cost of its own.
  bool Batching() const { return batching_; }

 private:
  struct Entry;

  bool AttachSocket();
  boost::asio::awaitable<boost::system::error_code> Wait(
      boost::asio::posix::descriptor_base::wait_type type, CancelWatch& watch);
  // Takes in whatever the server sent while the connection sat idle (the
  // notice of a terminated session, say) and tells whether it is still up.
  bool StillAlive();
  void PrepareText(std::string_view sql, std::span<const Param> params);
  bool Send(std::string_view sql, std::span<const Param> params, Planning planning,
            bool& prepares);
  boost::asio::awaitable<void> Read(std::shared_ptr<PgConnection> self);
  void Dispatch();
  Outcome Conclude(Entry& entry);
  void FailAll(const Error& error);
  // Marks the connection failed and fails every statement in flight with
  // `error` (Broken: libpq's message), which it gives back.
  std::unexpected<Error> Lose(Error error);
  std::unexpected<Error> Broken();
  void HoldUntilTurnEnds();
  void Uncork();
  // Asks the server to cancel once every statement in flight has departed.
  void ConsiderCancel();
  // Ends a cancellation once the server has answered the cancel request and
  // nothing is in flight any more.
  void Settle();

  // The statement names of the texts this connection prepared, or whose
  // prepare is in flight.
  struct Prepared {
    std::string name;
    bool ready = false;  // the server confirmed the prepare
  };
  TextMap<Prepared> statements_;
  std::uint64_t next_statement_ = 0;

  boost::asio::io_context& io_;
  CancelRunner& canceller_;
  pg_conn* conn_ = nullptr;
  std::optional<boost::asio::posix::stream_descriptor> socket_;
  std::shared_ptr<pg_cancel> cancel_;
  std::deque<Entry*> in_flight_;  // in sending order; each lives in its caller's frame
  bool reading_ = false;
  std::atomic<bool> failed_{false};
  bool cork_unsupported_ = false;
  // TCP_CORK holds this turn's statements until the turn ends.
  bool batching_ = false;
  // A cancel was asked for: nothing new is sent until it is settled.
  bool cancelling_ = false;
  bool cancel_answered_ = false;
  boost::asio::steady_timer grace_;
  // Cancelled to wake the statements that wait for a cancellation to settle.
  boost::asio::steady_timer settled_;
  // NUL-terminated copies of the statement and its parameters, reused from
  // statement to statement.
  std::string text_;
  std::vector<const char*> values_;
};

}  // namespace kb::database
