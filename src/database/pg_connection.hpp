// One libpq connection driven without blocking on the I/O context it was
// opened on. Asio watches a dup() of libpq's socket, so neither side ever
// closes the other's descriptor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/error_code.hpp>

#include "common/error.hpp"
#include "database/cancel_watch.hpp"
#include "database/connect_params.hpp"
#include "database/handle.hpp"

struct pg_conn;
struct pg_cancel;

namespace kb::database {

// A libpq result not yet handed to a QueryResult.
struct PGresultOwner {
  PGresultOwner() = default;
  explicit PGresultOwner(pg_result* raw) : result(raw) {}
  QueryResult Take() { return QueryResult(std::exchange(result, nullptr)); }
  PGresultOwner(PGresultOwner&& other) noexcept : result(std::exchange(other.result, nullptr)) {}
  PGresultOwner& operator=(PGresultOwner&& other) noexcept {
    std::swap(result, other.result);
    return *this;
  }
  ~PGresultOwner() { QueryResult discard(result); }
  pg_result* result = nullptr;
};

class PgConnection {
 public:
  explicit PgConnection(boost::asio::io_context& io);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Connects and authenticates. libpq looks the host name up while it starts
  // the connection, which blocks, so that first step runs on the blocking
  // pool. Errors: libpq's message, or Canceled.
  boost::asio::awaitable<Result<void>> Open(const ConnectParams& params, CancelWatch& watch,
                                            boost::asio::thread_pool& blocking);

  struct Outcome {
    Result<QueryResult> result;
    // The statement never left this process (the connection was found dead
    // while sending), so running it elsewhere cannot run it twice.
    bool unsent = false;
  };

  // Sends one statement with text parameters and collects its results; a text
  // run with Planning::Reuse is prepared on its first use here. When
  // the watch fires, the server is asked to cancel the statement, the
  // remaining results are drained and the outcome is Canceled. Leaves
  // pipeline mode first if the connection was in it (with nothing in flight).
  boost::asio::awaitable<Outcome> Execute(std::string_view sql, std::span<const Param> params,
                                          Planning planning, CancelWatch& watch,
                                          boost::asio::thread_pool& blocking);

  // Whether the connection may serve another statement: still connected and
  // outside any transaction.
  bool Reusable() const;

  // For a connection that sat idle: takes in whatever the server sent in the
  // meantime (such as the notice of a terminated session) and tells whether
  // the connection is still up.
  bool StillAlive();

  // --- pipeline mode: the primitives database/pipeline.cpp drives --------

  // Queues one statement and its own Sync in pipeline mode (entered here on
  // first use), so it runs in its own implicit transaction. A Reuse text met
  // for the first time is prepared in the same sync group; `prepares` tells
  // whether it was. False when libpq refused: the connection is gone.
  bool SendPipelined(std::string_view sql, std::span<const Param> params, Planning planning,
                     bool& prepares);
  // The outcome of a prepare sent with SendPipelined: the text's name is
  // used from now on, or, after a failure, the text is prepared anew on its
  // next use.
  void SettlePrepare(std::string_view sql, bool prepared);

  // One step of reading a pipeline's results.
  struct Pulled {
    enum Kind { kNotYet, kResult, kCommandEnd, kSync, kAborted } kind = kNotYet;
    PGresultOwner result;  // for kResult
  };
  // Pushes pending output and takes in what arrived. Gives the failure when
  // the connection broke; `pending` tells whether output is still waiting
  // for the socket.
  std::optional<Error> Exchange(bool& pending);
  // The next result already received, if any.
  Pulled Pull();
  // Whether the connection still works (not broken, libpq says OK).
  bool Healthy() const;

  // Holds what is sent back in the kernel (TCP_CORK) until Uncork, so that
  // statements sent one after another leave in one segment and wake the
  // server once. False when the socket cannot be held (a Unix socket).
  bool Cork();
  void Uncork();

  // The outcome of a statement whose last result is `last`: the result, the
  // server's error (Duplicate for a unique violation) or Canceled when the
  // server cancelled it at this side's request.
  Outcome Conclude(PGresultOwner last, bool asked_cancel, bool canceled);

  boost::asio::awaitable<boost::system::error_code> Wait(
      boost::asio::posix::descriptor_base::wait_type type, CancelWatch& watch);
  // PQcancel on the blocking pool: the server cancels whatever this
  // connection's session runs when the request lands.
  boost::asio::awaitable<void> AskServerToCancel(boost::asio::thread_pool& blocking);
  // Marks the connection broken and gives libpq's message.
  std::unexpected<Error> Broken();
  // Ends a pending readiness wait (of a connection given up).
  void Interrupt();

 private:
  bool AttachSocket();
  // One readiness wait of a running statement. The first time the watch has
  // fired, the server is asked to cancel and the statement goes on to its
  // end. Gives the failure when the connection broke.
  boost::asio::awaitable<std::optional<Error>> StatementWait(
      boost::asio::posix::descriptor_base::wait_type type, CancelWatch& watch,
      boost::asio::thread_pool& blocking, bool& asked_cancel);
  void PrepareText(std::string_view sql, std::span<const Param> params);
  // Flushes what was sent (sent tells whether libpq took the command) and
  // collects the results of one command.
  boost::asio::awaitable<Outcome> Collect(bool sent, CancelWatch& watch,
                                          boost::asio::thread_pool& blocking);

  // Statement names by text, for the statements this connection prepared.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> prepared_;
  // Texts whose prepare was sent in a pipeline and has not been answered.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> preparing_;
  std::uint64_t next_statement_ = 0;

  boost::asio::io_context& io_;
  pg_conn* conn_ = nullptr;
  std::optional<boost::asio::posix::stream_descriptor> socket_;
  // Made once per connection on the I/O thread; used from the blocking pool.
  std::shared_ptr<pg_cancel> cancel_;
  bool broken_ = false;
  bool corked_ = false;
  bool cork_unsupported_ = false;
  // NUL-terminated copies of the statement and its parameters, reused from
  // statement to statement.
  std::string text_;
  std::vector<const char*> values_;
};

}  // namespace kb::database
