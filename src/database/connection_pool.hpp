// The connections of one I/O context. Only that context's thread touches a
// pool, so taking and returning a connection needs no lock. Statements that
// find the pool at its bound wait in arrival order.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/error.hpp"
#include "database/cancel_watch.hpp"
#include "database/connect_params.hpp"
#include "database/handle.hpp"
#include "database/pg_connection.hpp"

namespace kb::database {

inline constexpr const char* kClosedMessage = "sql: database is closed";

class ConnectionPool {
 public:
  ConnectionPool(boost::asio::io_context& io, const ConnectParams& params, std::size_t bound);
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

  boost::asio::io_context& io_;
  const ConnectParams& params_;
  const std::size_t bound_;
  std::size_t open_ = 0;  // open or being opened, idle ones included
  std::vector<std::unique_ptr<PgConnection>> idle_;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  bool closed_ = false;
};

}  // namespace kb::database
