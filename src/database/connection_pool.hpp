// A plain bounded pool of connections shared by every I/O thread. Each
// connection lives on the I/O context that opened it, and a statement runs
// there; the pool only says which connection serves a caller, under one lock:
//   - at most `bound` connections are open or being opened;
//   - a shared place is one of `depth` statements in flight on a connection
//     whose statements moved within `stall`;
//     an exclusive place (a transaction, a statement that may wait on row
//     locks) is a connection with nothing else in flight or sent behind it;
//   - one tenant's statements hold at most `tenant_bound` connections alone
//     (exclusive places; every place at depth 1); on a shared pipeline its
//     statements take places beside everyone else's and hold nothing back;
//   - a caller that finds no place waits, in arrival order among those a
//     freed place can serve.
// The caller's own thread is preferred (no hop between threads), then any.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/runtime.hpp"
#include "database/cancel_runner.hpp"
#include "database/cancel_watch.hpp"
#include "database/connect_params.hpp"
#include "database/handle.hpp"
#include "database/pg_connection.hpp"

namespace kb::database {

inline constexpr const char* kClosedMessage = "sql: database is closed";

class ConnectionPool {
 public:
  struct Limits {
    std::size_t bound = 1;         // connections open at once
    std::size_t depth = 1;         // statements in flight on one connection
    std::size_t tenant_bound = 1;  // connections one tenant's statements hold alone
    // A connection whose statements have not moved for this long (one waits
    // on a lock no classification foresaw, such as a table lock) gets no
    // statement sent behind them.
    std::chrono::steady_clock::duration stall{};
  };
  ConnectionPool(Runtime& runtime, const ConnectParams& params, CancelRunner& canceller,
                 Limits limits);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  struct Member;
  // A place on a connection, given back with Release.
  struct Lease {
    PgConnection* connection = nullptr;  // valid until Release
    Member* member = nullptr;
    std::size_t io = 0;  // the I/O context the connection lives on
    std::uint64_t tenant = 0;
    bool exclusive = false;
    bool fresh = false;  // opened for this caller
  };

  // A place for the calling I/O thread (`caller`, its index) acting for
  // `tenant` (0: none). Errors: Canceled, "sql: database is closed", or why a
  // new connection could not be opened.
  boost::asio::awaitable<Result<Lease>> Acquire(std::size_t caller, std::uint64_t tenant,
                                                bool exclusive, CancelWatch& watch);
  // Any thread. A connection that failed is closed once nothing uses it.
  void Release(Lease& lease);

  // Refuses every later Acquire and shuts every connection.
  void Close();

  PoolStats Stats() const;

 private:
  struct Waiter;
  struct Choice {
    Member* member = nullptr;  // a place on it was taken
    bool open = false;         // a new connection was counted in, for the caller to open
  };
  // Under the lock. With `read_batching` (only on thread `io` itself) a
  // connection of that thread holding this turn's statements comes first.
  Choice Choose(std::size_t io, std::uint64_t tenant, bool exclusive, bool read_batching);
  // Whether a place of this kind holds its connection alone.
  bool Alone(bool exclusive) const;
  bool AtTenantBound(std::uint64_t tenant, bool exclusive) const;
  void Take(Member& member, std::uint64_t tenant, bool exclusive);
  Member& AddOpening(std::size_t io, std::uint64_t tenant, bool exclusive);
  void Untake(Member& member, std::uint64_t tenant, bool exclusive);
  // Hands freed places to waiters; gives the waiters to wake.
  std::vector<std::shared_ptr<Waiter>> ServeLocked();
  void Wake(std::vector<std::shared_ptr<Waiter>> woken);
  // Drops a member nothing uses; its connection ends on its own thread.
  void DropLocked(Member& member);
  boost::asio::awaitable<Result<Lease>> OpenMember(Member& member, std::uint64_t tenant,
                                                   bool exclusive, CancelWatch& watch);

  Runtime& runtime_;
  const ConnectParams& params_;
  CancelRunner& canceller_;
  const Limits limits_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Member>> members_;
  std::vector<std::vector<Member*>> by_io_;  // members_ by the I/O context they live on
  std::unordered_map<std::uint64_t, std::size_t> tenant_held_;  // connections per tenant
  std::deque<std::shared_ptr<Waiter>> waiters_;
  bool closed_ = false;
};

}  // namespace kb::database
