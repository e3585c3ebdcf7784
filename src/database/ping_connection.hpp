// The readiness check's own database connection, apart from the pool: a pool
// whose every connection waits on one tenant's locks, or a full pool at all,
// says nothing about whether the database answers, so it must not make the
// service look down. It is a pool of its own of one connection at depth 1,
// on the first I/O context: opened on first use and again after it broke,
// one ping at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "common/error.hpp"
#include "common/runtime.hpp"
#include "config/config.hpp"

namespace kb::database {

class PingConnection {
 public:
  // The connection carries no statement limits.
  PingConnection(Runtime& runtime, const config::DatabaseConfig& config);
  ~PingConnection();
  PingConnection(const PingConnection&) = delete;
  PingConnection& operator=(const PingConnection&) = delete;

  // "SELECT 1", from any I/O thread; the caller never waits longer than
  // `timeout`. Errors: libpq's or the server's message, or
  // ErrorKind::Canceled when no answer came in time. A ping past its time
  // closes the connection without asking the server for anything (a cancel
  // request could hang as the server does), and the next ping opens a new
  // one.
  boost::asio::awaitable<Result<void>> Ping(std::chrono::steady_clock::duration timeout);

  // What the pings share, which may outlive this object.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kb::database
