// The shared database handle: one connection pool per I/O context, so a
// statement always runs on a connection owned by its own thread.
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

#include "database/cancel_watch.hpp"
#include "database/class_gate.hpp"
#include "database/connect_params.hpp"
#include "database/connection_pool.hpp"
#include "database/connect.hpp"
#include "database/pg_message.hpp"
#include "database/ping.hpp"

namespace kb::database {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kDefaultMaxConnections = 32;
constexpr const char* kNulByteMessage = "invalid byte sequence for encoding \"UTF8\": 0x00";

bool HoldsNulByte(std::span<const Param> params) {
  for (const Param& param : params) {
    if (param && param->find('\0') != std::string_view::npos) return true;
  }
  return false;
}

// A statement's result together with the connection it ran on (none when no
// connection could be had).
struct Ran {
  Result<QueryResult> result;
  std::unique_ptr<PgConnection> connection;
};

class PooledHandle final : public Handle, public std::enable_shared_from_this<PooledHandle> {
 public:
  PooledHandle(Runtime& runtime, std::unique_ptr<ConnectParams> params, std::size_t total,
               std::size_t searches, std::size_t busy_searches, bool prepare, std::size_t depth)
      : runtime_(runtime),
        params_(std::move(params)),
        prepare_(prepare),
        depth_(std::max<std::size_t>(1, depth)),
        busy_searches_(std::clamp<std::size_t>(busy_searches, 1, std::max<std::size_t>(1, searches))),
        search_gate_(searches),
        searches_(*this) {
    // The bound is split evenly over the I/O contexts. When it is smaller
    // than their number, only the first `total` contexts get a pool and the
    // others borrow one (see OnPool).
    const std::size_t count = std::min(runtime_.IoCount(), std::max<std::size_t>(1, total));
    pools_.reserve(count);
    shares_.reserve(count);
    searching_ = std::make_unique<std::atomic<std::size_t>[]>(count);
    others_ = std::make_unique<OwnLine[]>(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t share =
          std::max<std::size_t>(1, total / count + (i < total % count ? 1 : 0));
      pools_.push_back(std::make_unique<ConnectionPool>(runtime_.Io(i), *params_, share, depth_));
      // A drained lane gives up the searches' place its pipeline held.
      pools_.back()->OnLaneDrained([this, i] { LeaveClass(search_gate_, i); });
      shares_.push_back(share);
    }
  }

  asio::awaitable<Result<QueryResult>> Query(Context ctx, std::string_view sql,
                                             std::span<const Param> params,
                                             Planning planning) override {
    return QueryIn(nullptr, ctx, sql, params, planning);
  }

  Session& Searches() override { return searches_; }

  asio::awaitable<Result<std::unique_ptr<Transaction>>> Begin(Context ctx) override;

  void Close() override {
    closed_.store(true, std::memory_order_relaxed);
    for (std::size_t i = 0; i < pools_.size(); ++i) {
      asio::post(runtime_.Io(i), [weak = weak_from_this(), i] {
        if (auto self = weak.lock()) self->pools_[i]->Close();
      });
    }
  }

  asio::awaitable<PoolStats> Stats() override {
    PoolStats total;
    for (std::size_t i = 0; i < pools_.size(); ++i) {
      auto read = [](ConnectionPool& pool) -> asio::awaitable<PoolStats> { co_return pool.Stats(); };
      PoolStats one = co_await asio::co_spawn(runtime_.Io(i), read(*pools_[i]), asio::use_awaitable);
      total.idle += one.idle;
      total.busy += one.busy;
      total.waiting += one.waiting;
      total.bound += one.bound;
      total.pipelined += one.pipelined;
    }
    co_return total;
  }

  // --- for PooledTransaction -------------------------------------------------

  // How a statement is sent: with prepared statements off, every statement
  // goes unnamed, because a pooler in transaction mode may run the next
  // statement of this connection on a server connection that never saw the
  // prepare.
  Planning Effective(Planning planning) const { return prepare_ ? planning : Planning::PerCall; }

  // Why a statement may not be sent at all, if it may not.
  std::optional<Error> Refuse(std::span<const Param> params) const {
    if (closed_.load(std::memory_order_relaxed)) return Error::Plain(kClosedMessage);
    // Values travel as C strings: a NUL byte would silently cut the text
    // short, so refuse it the way the server refuses NUL in text.
    if (HoldsNulByte(params)) return Error::Plain(kNulByteMessage);
    return std::nullopt;
  }

  // Runs work(ctx) on the I/O context of pool `target` and resumes on the
  // caller's. From another context, the caller's cancellation (emitted on the
  // caller's thread) is relayed to a signal that lives on the pool's thread.
  // Every statement and BEGIN passes here before it is sent: one whose client
  // has left already (emitted while no wait was bound to the slot) is not
  // sent, as one still waiting for a connection would be dropped. The flag is
  // read here, on the caller's thread, which emits it.
  template <class Work>
  auto OnPool(std::size_t target, Context ctx, Work work)
      -> asio::awaitable<typename std::invoke_result_t<Work&, Context>::value_type> {
    if (ctx.Cancelled()) co_return Fail(Error::Canceled());
    asio::io_context& io = runtime_.Io(target);
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    if (runtime_.IndexOf(executor) == target) co_return co_await work(ctx);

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
    auto result = co_await asio::co_spawn(io, std::move(elsewhere), std::move(token));
    if (slot.is_connected()) slot.clear();
    co_return result;
  }

  ConnectionPool& Pool(std::size_t target) { return *pools_[target]; }
  asio::thread_pool& Blocking() { return runtime_.Blocking(); }
  asio::io_context& Io(std::size_t target) { return runtime_.Io(target); }

 private:
  // Runs statements of the search class through the handle's gate.
  class SearchSession final : public Session {
   public:
    explicit SearchSession(PooledHandle& handle) : handle_(handle) {}
    asio::awaitable<Result<QueryResult>> Query(Context ctx, std::string_view sql,
                                               std::span<const Param> params,
                                               Planning planning) override {
      return handle_.QueryIn(&handle_.search_gate_, ctx, sql, params, planning);
    }

   private:
    PooledHandle& handle_;
  };

  // One statement on a pooled connection, inside the gate's bound if given.
  asio::awaitable<Result<QueryResult>> QueryIn(ClassGate* gate, Context ctx, std::string_view sql,
                                               std::span<const Param> params, Planning planning) {
    if (auto refused = Refuse(params)) co_return Fail(std::move(*refused));
    auto target = co_await PoolOfCaller();
    if (!target) co_return std::unexpected(std::move(target.error()));
    if (gate == nullptr) *target = Unsearched(*target);
    auto work = [this, gate, pool = *target, sql, params, planning = Effective(planning)](
                    Context relayed) { return Run(gate, pool, relayed, sql, params, planning); };
    co_return co_await OnPool(*target, ctx, std::move(work));
  }

  // Pool `target`, or, when searches hold every connection it may open, the
  // first pool where they do not: the searches' bound then never keeps
  // another statement waiting, however the bound is split over the pools.
  std::size_t Unsearched(std::size_t target) const {
    if (searching_[target].load(std::memory_order_relaxed) < shares_[target]) return target;
    for (std::size_t i = 0; i < pools_.size(); ++i) {
      if (searching_[i].load(std::memory_order_relaxed) < shares_[i]) return i;
    }
    return target;
  }

  // The pool serving the calling I/O thread: its own, or a borrowed one when
  // the bound left it without.
  asio::awaitable<Result<std::size_t>> PoolOfCaller() {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const std::size_t index = runtime_.IndexOf(executor);
    if (index >= runtime_.IoCount())
      co_return Fail("sql: statement issued outside the I/O threads");
    co_return index < pools_.size() ? index : index % pools_.size();
  }

  // Takes a connection and runs the statement on it, keeping the connection.
  asio::awaitable<Ran> RunKeeping(ConnectionPool& pool, CancelWatch& watch, std::string_view sql,
                                  std::span<const Param> params, Planning planning) {
    for (int attempt = 0;; ++attempt) {
      auto lease = co_await pool.Acquire(watch, runtime_.Blocking());
      if (!lease) co_return Ran{std::unexpected(std::move(lease.error())), nullptr};
      auto outcome =
          co_await lease->connection->Execute(sql, params, planning, watch, runtime_.Blocking());
      // A pooled connection that died while idle, before the statement left:
      // one more try on a new connection cannot run the statement twice.
      const bool retry =
          !outcome.result && outcome.unsent && !lease->fresh && attempt == 0 && !watch.Canceled();
      if (!retry) co_return Ran{std::move(outcome.result), std::move(lease->connection)};
      pool.Release(std::move(lease->connection));
    }
  }

  // An autocommit statement on a pipeline of the pool. A statement libpq
  // refused on a pooled connection with nothing else in flight never left,
  // so it gets one more try, as on a connection of its own.
  asio::awaitable<Result<QueryResult>> RunPipelined(ConnectionPool& pool, CancelWatch& watch,
                                                    std::string_view sql,
                                                    std::span<const Param> params,
                                                    Planning planning) {
    for (int attempt = 0;; ++attempt) {
      auto place = co_await pool.Join(watch, runtime_.Blocking());
      if (!place) co_return std::unexpected(std::move(place.error()));
      auto outcome =
          co_await place->pipeline->Run(sql, params, planning, watch, runtime_.Blocking());
      const bool retry =
          !outcome.result && outcome.unsent && !place->fresh && attempt == 0 && !watch.Canceled();
      if (!retry) co_return std::move(outcome.result);
    }
  }

  // A search pipelined in the searches' lane of its pool: on a lane
  // pipeline with room; else on a connection of its own, taken with a place
  // of the gate that the new lane pipeline holds until it drains; else, while
  // the pool has a lane, in line for room on it; else in line for a place.
  // While searches wait for a place, a pool holding its share of places
  // neither joins nor waits for its lanes, so they drain and hand their
  // places over in arrival order.
  asio::awaitable<Result<QueryResult>> RunInLane(ClassGate& gate, std::size_t target,
                                                 CancelWatch& watch, std::string_view sql,
                                                 std::span<const Param> params,
                                                 Planning planning) {
    ConnectionPool& pool = *pools_[target];
    for (int attempt = 0;; ++attempt) {
      bool fresh = false;
      std::shared_ptr<Pipeline> pipeline;
      while (pipeline == nullptr) {
        // While other statements run, the searches keep to fewer places; the
        // lanes beyond them get nothing new and drain.
        const std::size_t limit = OthersRunning() ? busy_searches_ : gate.Bound();
        const bool queued =
            (searching_[target].load(std::memory_order_relaxed) >= ShareOf(limit) &&
             gate.Waiting()) ||
            gate.Held() > limit;
        if (!queued) pipeline = pool.JoinLane();
        if (pipeline != nullptr) break;
        if (queued || !gate.TryEnter(limit)) {
          if (!queued && pool.HasLane()) {
            auto offered = co_await pool.WaitForLane(watch);
            if (!offered) co_return std::unexpected(std::move(offered.error()));
            pipeline = std::move(*offered);
            continue;
          }
          if (auto entered = co_await gate.Enter(watch, limit); !entered)
            co_return std::unexpected(std::move(entered.error()));
        }
        // A place of the gate is held: a lane pipeline of its own.
        searching_[target].fetch_add(1, std::memory_order_relaxed);
        pool.BeginLane();
        auto lease = co_await pool.Acquire(watch, runtime_.Blocking());
        if (!lease) {
          pool.AbandonLane();
          LeaveClass(gate, target);
          co_return std::unexpected(std::move(lease.error()));
        }
        fresh = lease->fresh;
        pipeline = pool.StartLane(std::move(lease->connection));
      }
      auto outcome = co_await pipeline->Run(sql, params, planning, watch, runtime_.Blocking());
      const bool retry =
          !outcome.result && outcome.unsent && !fresh && attempt == 0 && !watch.Canceled();
      if (!retry) co_return std::move(outcome.result);
    }
  }

  // The places a pool may keep using while searches wait for one: when all
  // are held and some pool holds none, another holds at least this many, so
  // its lanes drain and nobody waits for ever.
  std::size_t ShareOf(std::size_t limit) const { return (limit + pools_.size() - 1) / pools_.size(); }

  bool OthersRunning() const {
    for (std::size_t i = 0; i < pools_.size(); ++i) {
      if (others_[i].count.load(std::memory_order_relaxed) > 0) return true;
    }
    return false;
  }

  void LeaveClass(ClassGate& gate, std::size_t target) {
    searching_[target].fetch_sub(1, std::memory_order_relaxed);
    gate.Leave();
  }

  // The gate's place, if any, is taken before the connection and given back
  // after it, so the class never holds more connections than its bound.
  // With pipelining on, searches share only connections of their own lane:
  // a slow statement holds up every statement sent behind it.
  asio::awaitable<Result<QueryResult>> Run(ClassGate* gate, std::size_t target, Context ctx,
                                           std::string_view sql, std::span<const Param> params,
                                           Planning planning) {
    CancelWatch watch(ctx.Slot());
    if (depth_ > 1) {
      if (gate != nullptr) co_return co_await RunInLane(*gate, target, watch, sql, params, planning);
      others_[target].count.fetch_add(1, std::memory_order_relaxed);
      auto result = co_await RunPipelined(*pools_[target], watch, sql, params, planning);
      others_[target].count.fetch_sub(1, std::memory_order_relaxed);
      co_return result;
    }
    if (gate != nullptr) {
      if (auto entered = co_await gate->Enter(watch); !entered)
        co_return std::unexpected(std::move(entered.error()));
      searching_[target].fetch_add(1, std::memory_order_relaxed);
    }
    Ran ran = co_await RunKeeping(*pools_[target], watch, sql, params, planning);
    if (ran.connection) pools_[target]->Release(std::move(ran.connection));
    if (gate != nullptr) LeaveClass(*gate, target);
    co_return std::move(ran.result);
  }

  // BEGIN on a pooled connection of pool `target`, which the transaction
  // then holds.
  asio::awaitable<Result<std::unique_ptr<PgConnection>>> Start(std::size_t target, Context ctx) {
    CancelWatch watch(ctx.Slot());
    Ran ran = co_await RunKeeping(*pools_[target], watch, "BEGIN", {}, Planning::PerCall);
    if (!ran.result) {
      if (ran.connection) pools_[target]->Release(std::move(ran.connection));
      co_return std::unexpected(std::move(ran.result.error()));
    }
    co_return std::move(ran.connection);
  }

  Runtime& runtime_;
  std::unique_ptr<ConnectParams> params_;
  std::vector<std::unique_ptr<ConnectionPool>> pools_;
  std::vector<std::size_t> shares_;  // each pool's bound
  // Searches holding or waiting for a connection, per pool.
  std::unique_ptr<std::atomic<std::size_t>[]> searching_;
  const bool prepare_;
  const std::size_t depth_;  // DB_PIPELINE_DEPTH; 1 gives each statement a connection of its own
  // The searches' places while other statements run (DB_BUSY_SEARCH_CONNS).
  const std::size_t busy_searches_;
  // Other pipelined statements in flight, per pool, each on a cache line of
  // its own since only its pool's thread writes it.
  struct alignas(64) OwnLine {
    std::atomic<std::size_t> count{0};
  };
  std::unique_ptr<OwnLine[]> others_;
  std::atomic<bool> closed_{false};
  ClassGate search_gate_;
  SearchSession searches_;
};

// Ends a transaction left without Commit: ROLLBACK, then the connection goes
// back to its pool (which keeps it only if the ROLLBACK left it idle).
asio::awaitable<void> RollBack(std::shared_ptr<PooledHandle> handle, std::size_t target,
                               std::unique_ptr<PgConnection> connection) {
  CancelWatch unwatched{asio::cancellation_slot()};
  co_await connection->Execute("ROLLBACK", {}, Planning::PerCall, unwatched, handle->Blocking());
  handle->Pool(target).Release(std::move(connection));
}

// A transaction holding one connection of pool `target`, outside pipeline
// mode. Its statements run on that pool's I/O context; one at a time, as its
// single owner awaits them.
class PooledTransaction final : public Transaction {
 public:
  PooledTransaction(std::shared_ptr<PooledHandle> handle, std::size_t target,
                    std::unique_ptr<PgConnection> connection)
      : handle_(std::move(handle)), target_(target), connection_(std::move(connection)) {}

  ~PooledTransaction() override {
    if (connection_) {
      asio::co_spawn(handle_->Io(target_), RollBack(handle_, target_, std::move(connection_)),
                     asio::detached);
    }
  }

  asio::awaitable<Result<QueryResult>> Query(Context ctx, std::string_view sql,
                                             std::span<const Param> params,
                                             Planning planning) override {
    if (!connection_) co_return Fail(kFinishedMessage);
    if (auto refused = handle_->Refuse(params)) co_return Fail(std::move(*refused));
    auto work = [this, sql, params, planning = handle_->Effective(planning)](Context relayed) {
      return Execute(relayed, sql, params, planning);
    };
    co_return co_await handle_->OnPool(target_, ctx, std::move(work));
  }

  asio::awaitable<Result<void>> Commit(Context ctx) override {
    if (!connection_) co_return Fail(kFinishedMessage);
    auto work = [this](Context relayed) { return Finish(relayed); };
    co_return co_await handle_->OnPool(target_, ctx, std::move(work));
  }

 private:
  static constexpr const char* kFinishedMessage = "sql: transaction has already been committed";

  asio::awaitable<Result<QueryResult>> Execute(Context ctx, std::string_view sql,
                                               std::span<const Param> params, Planning planning) {
    CancelWatch watch(ctx.Slot());
    auto outcome = co_await connection_->Execute(sql, params, planning, watch, handle_->Blocking());
    co_return std::move(outcome.result);
  }

  // COMMIT, after which the connection is outside any transaction whatever
  // the outcome (a failed COMMIT rolls back), so it goes back to the pool;
  // the pool drops it if it is not.
  asio::awaitable<Result<void>> Finish(Context ctx) {
    auto committed = co_await Execute(ctx, "COMMIT", {}, Planning::PerCall);
    handle_->Pool(target_).Release(std::move(connection_));
    if (!committed) co_return std::unexpected(std::move(committed.error()));
    co_return Result<void>{};
  }

  std::shared_ptr<PooledHandle> handle_;
  std::size_t target_;
  std::unique_ptr<PgConnection> connection_;
};

asio::awaitable<Result<std::unique_ptr<Transaction>>> PooledHandle::Begin(Context ctx) {
  if (auto refused = Refuse({})) co_return Fail(std::move(*refused));
  auto target = co_await PoolOfCaller();
  if (!target) co_return std::unexpected(std::move(target.error()));
  *target = Unsearched(*target);
  auto work = [this, pool = *target](Context relayed) { return Start(pool, relayed); };
  auto connection = co_await OnPool(*target, ctx, std::move(work));
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  co_return std::make_unique<PooledTransaction>(shared_from_this(), *target,
                                                std::move(*connection));
}

// Whether libpq accepts the connection string at all.
Result<void> CheckConninfo(const std::string& conninfo) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
  if (options != nullptr) {
    PQconninfoFree(options);
    return {};
  }
  Error error = Error::Plain(message != nullptr ? TrimmedMessage(message) : "out of memory");
  if (message != nullptr) PQfreemem(message);
  return std::unexpected(std::move(error));
}

}  // namespace

Result<std::shared_ptr<Handle>> Connect(const config::DatabaseConfig& config, Runtime& runtime,
                                        PoolOptions options) {
  std::string conninfo = ConnectionString(config);
  if (auto valid = CheckConninfo(conninfo); !valid) {
    return Fail(Wrap("failed to open database", valid.error()));
  }
  auto params =
      std::make_unique<ConnectParams>(std::move(conninfo), PooledStatementLimits(config));
  if (auto pinged = Ping(*params); !pinged) {
    return Fail(Wrap("failed to ping database", pinged.error()));
  }
  std::size_t total = options.max_connections;
  if (total == 0) {
    total =
        config.MaxConns > 0 ? static_cast<std::size_t>(config.MaxConns) : kDefaultMaxConnections;
  }
  // Searches get half the pool unless told otherwise.
  std::size_t searches = std::max<std::size_t>(1, total / 2);
  if (config.MaxSearchConns > 0) searches = static_cast<std::size_t>(config.MaxSearchConns);
  searches = std::min(searches, total);
  // Beside other statements, an eighth of that unless told otherwise: each
  // running search keeps a server process busy, and the server's cores are
  // what the other statements need.
  std::size_t busy_searches = std::max<std::size_t>(1, searches / 8);
  if (config.BusySearchConns > 0) busy_searches = static_cast<std::size_t>(config.BusySearchConns);
  std::size_t depth = options.pipeline_depth;
  if (depth == 0) {
    depth = config.PipelineDepth > 0 ? static_cast<std::size_t>(config.PipelineDepth) : 1;
  }
  return std::make_shared<PooledHandle>(runtime, std::move(params), total, searches,
                                        busy_searches, config.PreparedStatements, depth);
}

}  // namespace kb::database
