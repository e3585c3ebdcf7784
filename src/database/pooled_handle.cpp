// The shared database handle: two plain pools (the fast statements', the
// searches') over every I/O thread, and transactions on connections of the
// first.
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "database/cancel_runner.hpp"
#include "database/cancel_watch.hpp"
#include "database/connect.hpp"
#include "database/connect_params.hpp"
#include "database/connection_pool.hpp"
#include "database/pg_message.hpp"
#include "database/ping.hpp"
#include "database/row_locks.hpp"

namespace kb::database {

namespace asio = boost::asio;

namespace {

constexpr const char* kNulByteMessage = "invalid byte sequence for encoding \"UTF8\": 0x00";
constexpr const char* kFinishedMessage = "sql: transaction has already been committed";
// Cancel requests at once, and queued behind them (see CancelRunner).
constexpr std::size_t kCancelThreads = 2;
constexpr std::size_t kCancelQueue = 64;

bool HoldsNulByte(std::span<const Param> params) {
  for (const Param& param : params) {
    if (param && param->find('\0') != std::string_view::npos) return true;
  }
  return false;
}

struct PoolSizes {
  ConnectionPool::Limits fast;
  ConnectionPool::Limits searches;
};

class PooledHandle final : public Handle, public std::enable_shared_from_this<PooledHandle> {
 public:
  PooledHandle(Runtime& runtime, std::unique_ptr<ConnectParams> params, PoolSizes sizes,
               bool prepare)
      : runtime_(runtime),
        params_(std::move(params)),
        canceller_(kCancelThreads, kCancelQueue),
        fast_(runtime, *params_, canceller_, sizes.fast),
        searches_(runtime, *params_, canceller_, sizes.searches),
        prepare_(prepare),
        search_session_(*this),
        row_locks_(runtime.IoCount()) {}

  asio::awaitable<Result<QueryResult>> Query(Context ctx, std::string_view sql,
                                             std::span<const Param> params,
                                             Planning planning) override {
    return RunIn(Use::Fast, ctx, sql, params, planning);
  }

  Session& Searches() override { return search_session_; }

  asio::awaitable<Result<std::unique_ptr<Transaction>>> Begin(Context ctx) override;

  void Close() override {
    closed_.store(true, std::memory_order_relaxed);
    fast_.Close();
    searches_.Close();
  }

  asio::awaitable<PoolStats> Stats() override {
    const PoolStats fast = fast_.Stats();
    const PoolStats searches = searches_.Stats();
    co_return PoolStats{fast.idle + searches.idle, fast.busy + searches.busy,
                        fast.waiting + searches.waiting, fast.bound + searches.bound,
                        fast.pipelined + searches.pipelined};
  }

  // --- for PooledTransaction -------------------------------------------------

  // With prepared statements off, every statement goes unnamed, because a
  // pooler in transaction mode may run the next statement of this connection
  // on a server connection that never saw the prepare.
  Planning Effective(Planning planning) const { return prepare_ ? planning : Planning::PerCall; }

  // Why a statement may not be sent at all, if it may not.
  std::optional<Error> Refuse(std::span<const Param> params) const {
    if (closed_.load(std::memory_order_relaxed)) return Error::Plain(kClosedMessage);
    // Values travel as C strings: a NUL byte would silently cut the text
    // short, so refuse it the way the server refuses NUL in text.
    if (HoldsNulByte(params)) return Error::Plain(kNulByteMessage);
    return std::nullopt;
  }

  // Runs the statement on the leased connection, on that connection's I/O
  // context, and resumes on the caller's. From another context the caller's
  // cancellation (emitted on the caller's thread) is relayed to a signal on
  // the connection's thread.
  // An autocommit statement that leaves its connection inside a transaction
  // (a BEGIN of its own) leaves it of no use to anyone: it is shut.
  asio::awaitable<PgConnection::Outcome> OnConnection(const ConnectionPool::Lease& lease,
                                                      Context ctx, std::string_view sql,
                                                      std::span<const Param> params,
                                                      Planning planning, bool autocommit) {
    auto work = [connection = lease.connection, sql, params, planning = Effective(planning),
                 autocommit](Context on) -> asio::awaitable<PgConnection::Outcome> {
      CancelWatch watch(on.Slot());
      auto outcome = co_await connection->Run(sql, params, planning, watch);
      if (autocommit) connection->ShutIfLeftInTransaction();
      co_return outcome;
    };
    // A client that left while no wait was bound to its slot: not sent.
    if (ctx.Cancelled()) co_return PgConnection::Outcome{Fail(Error::Canceled()), true};
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    if (runtime_.IndexOf(executor) == lease.io) co_return co_await work(ctx);

    asio::io_context& io = runtime_.Io(lease.io);
    auto relay = std::make_shared<asio::cancellation_signal>();
    asio::cancellation_slot slot = ctx.Slot();
    if (slot.is_connected()) {
      slot.assign([relay, io = &io](asio::cancellation_type type) {
        asio::post(*io, [relay, type] { relay->emit(type); });
      });
    }
    auto elsewhere = work(Context(relay->slot()));
    // The coroutine's own cancellation state stays out of it: only the
    // relayed request context cancels the statement.
    auto token = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    auto outcome = co_await asio::co_spawn(io, std::move(elsewhere), std::move(token));
    if (slot.is_connected()) slot.clear();
    co_return outcome;
  }

  ConnectionPool& Fast() { return fast_; }
  asio::io_context& Io(std::size_t index) { return runtime_.Io(index); }

 private:
  class SearchSession final : public Session {
   public:
    explicit SearchSession(PooledHandle& handle) : handle_(handle) {}
    asio::awaitable<Result<QueryResult>> Query(Context ctx, std::string_view sql,
                                               std::span<const Param> params,
                                               Planning planning) override {
      return handle_.RunIn(Use::Search, ctx, sql, params, planning);
    }

   private:
    PooledHandle& handle_;
  };

  // What LeaseAndRun runs: an autocommit statement of the searches' pool, one
  // of the fast statements' pool (alone on its connection when it may wait on
  // row locks), or a transaction's BEGIN (alone, its connection then held).
  enum class Use { Search, Fast, Begin };
  ConnectionPool& PoolOf(Use use) { return use == Use::Search ? searches_ : fast_; }

  struct Ran {
    ConnectionPool::Lease lease;  // for the caller to give back, or to hold
    PgConnection::Outcome outcome;
  };

  // A place for the calling I/O thread, and `sql` run on it. A statement
  // that never left on a pooled connection found dead is tried again: it
  // cannot run twice. After a pooler's restart every idle connection is dead,
  // so it may meet several; each is marked failed as it is found and never
  // chosen again, and a failure on a connection opened for it ends the tries.
  asio::awaitable<Result<Ran>> LeaseAndRun(Use use, Context ctx, std::string_view sql,
                                           std::span<const Param> params, Planning planning) {
    ConnectionPool& pool = PoolOf(use);
    const bool autocommit = use != Use::Begin;
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const std::size_t caller = runtime_.IndexOf(executor);
    if (caller >= runtime_.IoCount()) {
      co_return Fail("sql: statement issued outside the I/O threads");
    }
    const bool exclusive =
        use == Use::Begin || (use == Use::Fast && row_locks_[caller].MayWait(sql));
    for (;;) {
      if (ctx.Cancelled()) co_return Fail(Error::Canceled());
      CancelWatch watch(ctx.Slot());
      auto lease = co_await pool.Acquire(caller, ctx.Tenant(), exclusive, watch);
      if (!lease) co_return std::unexpected(std::move(lease.error()));
      auto outcome = co_await OnConnection(*lease, ctx, sql, params, planning, autocommit);
      const bool retry = !outcome.result && outcome.unsent && !lease->fresh &&
                         outcome.result.error().kind != ErrorKind::Canceled;
      if (!retry) co_return Ran{*lease, std::move(outcome)};
      pool.Release(*lease);
    }
  }

  // One autocommit statement.
  asio::awaitable<Result<QueryResult>> RunIn(Use use, Context ctx, std::string_view sql,
                                             std::span<const Param> params, Planning planning) {
    if (auto refused = Refuse(params)) co_return Fail(std::move(*refused));
    auto ran = co_await LeaseAndRun(use, ctx, sql, params, planning);
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    PoolOf(use).Release(ran->lease);
    co_return std::move(ran->outcome.result);
  }

  Runtime& runtime_;
  std::unique_ptr<ConnectParams> params_;
  CancelRunner canceller_;
  ConnectionPool fast_;
  ConnectionPool searches_;
  const bool prepare_;
  std::atomic<bool> closed_{false};
  SearchSession search_session_;
  std::vector<RowLockClasses> row_locks_;  // by I/O thread
};

// Ends a transaction with its last statement (COMMIT or ROLLBACK), after
// which the place goes back.
asio::awaitable<Result<QueryResult>> Finish(std::shared_ptr<PooledHandle> handle,
                                            ConnectionPool::Lease lease, Context ctx,
                                            const char* sql) {
  auto outcome = co_await handle->OnConnection(lease, ctx, sql, {}, Planning::PerCall, true);
  if (outcome.unsent) {
    // Not sent (its client had left): the transaction still has to end.
    co_await handle->OnConnection(lease, Context::Background(), "ROLLBACK", {}, Planning::PerCall,
                                  true);
  }
  handle->Fast().Release(lease);
  co_return std::move(outcome.result);
}

// A transaction holding one connection of the fast statements' pool alone.
// Its statements take the connection's one path, one at a time, as its
// single owner awaits them.
class PooledTransaction final : public Transaction {
 public:
  PooledTransaction(std::shared_ptr<PooledHandle> handle, ConnectionPool::Lease lease)
      : handle_(std::move(handle)), lease_(lease) {}

  ~PooledTransaction() override {
    if (lease_.member != nullptr) {
      asio::co_spawn(handle_->Io(lease_.io),
                     Finish(handle_, lease_, Context::Background(), "ROLLBACK"), asio::detached);
    }
  }

  asio::awaitable<Result<QueryResult>> Query(Context ctx, std::string_view sql,
                                             std::span<const Param> params,
                                             Planning planning) override {
    if (lease_.member == nullptr) co_return Fail(kFinishedMessage);
    if (auto refused = handle_->Refuse(params)) co_return Fail(std::move(*refused));
    auto outcome = co_await handle_->OnConnection(lease_, ctx, sql, params, planning, false);
    co_return std::move(outcome.result);
  }

  // COMMIT, after which the connection is outside any transaction whatever
  // the outcome (a failed COMMIT rolls back).
  asio::awaitable<Result<void>> Commit(Context ctx) override {
    if (lease_.member == nullptr) co_return Fail(kFinishedMessage);
    ConnectionPool::Lease lease = std::exchange(lease_, ConnectionPool::Lease{});
    auto committed = co_await Finish(handle_, lease, ctx, "COMMIT");
    if (!committed) co_return std::unexpected(std::move(committed.error()));
    co_return Result<void>{};
  }

 private:
  std::shared_ptr<PooledHandle> handle_;
  ConnectionPool::Lease lease_;
};

asio::awaitable<Result<std::unique_ptr<Transaction>>> PooledHandle::Begin(Context ctx) {
  if (auto refused = Refuse({})) co_return Fail(std::move(*refused));
  auto ran = co_await LeaseAndRun(Use::Begin, ctx, "BEGIN", {}, Planning::PerCall);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (ran->outcome.result) {
    co_return std::make_unique<PooledTransaction>(shared_from_this(), ran->lease);
  }
  fast_.Release(ran->lease);
  co_return std::unexpected(std::move(ran->outcome.result.error()));
}

// The two pools out of the configuration, which has resolved every default:
// the searches' pool is DB_MAX_SEARCH_CONNS (at most half of DB_MAX_CONNS),
// the fast statements' the rest of DB_MAX_CONNS (each at least one).
PoolSizes SizesOf(const config::DatabaseConfig& config) {
  const auto total = static_cast<std::size_t>(std::max<std::int64_t>(1, config.MaxConns));
  const std::size_t searches = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::max<std::int64_t>(1, config.MaxSearchConns)), 1,
      std::max<std::size_t>(1, total / 2));
  const std::size_t fast = std::max<std::size_t>(1, total - searches);
  const auto depth = static_cast<std::size_t>(std::max<std::int64_t>(1, config.PipelineDepth));
  const auto tenant = static_cast<std::size_t>(std::max<std::int64_t>(1, config.MaxTenantConns));
  const auto stall = std::chrono::milliseconds(std::max<std::int64_t>(1, config.PipelineStallMs));
  return PoolSizes{{fast, depth, std::min(tenant, fast), stall},
                   {searches, depth, std::min(tenant, searches), stall}};
}

}  // namespace

Result<std::shared_ptr<Handle>> Connect(const config::DatabaseConfig& config, Runtime& runtime) {
  // The string is built with every value quoted where needed, so libpq always
  // parses it (the password quoting tests hold it to that).
  auto params =
      std::make_unique<ConnectParams>(ConnectionString(config), PooledStatementLimits(config));
  if (auto pinged = Ping(*params); !pinged) {
    return Fail(Wrap("failed to ping database", pinged.error()));
  }
  return std::make_shared<PooledHandle>(runtime, std::move(params), SizesOf(config),
                                        config.PreparedStatements);
}

}  // namespace kb::database
