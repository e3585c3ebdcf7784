// The shared database handle: one connection pool per I/O context, so a
// statement always runs on a connection owned by its own thread.
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <libpq-fe.h>

#include "database/cancel_watch.hpp"
#include "database/connect_params.hpp"
#include "database/connection_pool.hpp"
#include "database/database.hpp"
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

class PooledHandle final : public Handle, public std::enable_shared_from_this<PooledHandle> {
 public:
  PooledHandle(Runtime& runtime, std::unique_ptr<ConnectParams> params, std::size_t total)
      : runtime_(runtime), params_(std::move(params)) {
    // The bound is split evenly over the I/O contexts. When it is smaller
    // than their number, only the first `total` contexts get a pool and the
    // others borrow one (see RunElsewhere).
    const std::size_t count = std::min(runtime_.IoCount(), std::max<std::size_t>(1, total));
    pools_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t share = total / count + (i < total % count ? 1 : 0);
      pools_.push_back(std::make_unique<ConnectionPool>(runtime_.Io(i), *params_,
                                                        std::max<std::size_t>(1, share)));
    }
  }

  asio::awaitable<Result<QueryResult>> Query(Context ctx, std::string_view sql,
                                             std::span<const Param> params,
                                             Planning planning) override {
    if (closed_.load(std::memory_order_relaxed)) co_return Fail(kClosedMessage);
    // Values travel as C strings: a NUL byte would silently cut the text
    // short, so refuse it the way the server refuses NUL in text.
    if (HoldsNulByte(params)) co_return Fail(kNulByteMessage);
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const std::size_t index = runtime_.IndexOf(executor);
    if (index >= runtime_.IoCount())
      co_return Fail("sql: statement issued outside the I/O threads");
    if (index < pools_.size()) {
      co_return co_await Run(*pools_[index], ctx, sql, params, planning);
    }
    co_return co_await RunElsewhere(index % pools_.size(), ctx, sql, params, planning);
  }

  void Close() override {
    closed_.store(true, std::memory_order_relaxed);
    for (std::size_t i = 0; i < pools_.size(); ++i) {
      asio::post(runtime_.Io(i), [weak = weak_from_this(), i] {
        if (auto self = weak.lock()) self->pools_[i]->Close();
      });
    }
  }

 private:
  asio::awaitable<Result<QueryResult>> Run(ConnectionPool& pool, Context ctx, std::string_view sql,
                                           std::span<const Param> params, Planning planning) {
    CancelWatch watch(ctx.Slot());
    for (int attempt = 0;; ++attempt) {
      auto lease = co_await pool.Acquire(watch, runtime_.Blocking());
      if (!lease) co_return std::unexpected(std::move(lease.error()));
      auto outcome =
          co_await lease->connection->Execute(sql, params, planning, watch, runtime_.Blocking());
      const bool retry =
          !outcome.result && outcome.unsent && !lease->fresh && attempt == 0 && !watch.Canceled();
      pool.Release(std::move(lease->connection));
      // A pooled connection that died while idle, before the statement left:
      // one more try on a new connection cannot run the statement twice.
      if (!retry) co_return std::move(outcome.result);
    }
  }

  // Runs the statement on the pool of another I/O context and resumes on the
  // caller's. The caller's cancellation is emitted on the caller's thread, so
  // it is relayed to a signal that lives on the pool's thread.
  asio::awaitable<Result<QueryResult>> RunElsewhere(std::size_t target, Context ctx,
                                                    std::string_view sql,
                                                    std::span<const Param> params,
                                                    Planning planning) {
    asio::io_context& io = runtime_.Io(target);
    auto relay = std::make_shared<asio::cancellation_signal>();
    asio::cancellation_slot slot = ctx.Slot();
    if (slot.is_connected()) {
      slot.assign([relay, io = &io](asio::cancellation_type type) {
        asio::post(*io, [relay, type] { relay->emit(type); });
      });
    }
    auto work = Run(*pools_[target], Context(relay->slot()), sql, params, planning);
    // The coroutine's own cancellation state stays out of it: only the
    // relayed request context cancels the statement.
    auto token = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    auto result = co_await asio::co_spawn(io, std::move(work), std::move(token));
    if (slot.is_connected()) slot.clear();
    co_return result;
  }

  Runtime& runtime_;
  std::unique_ptr<ConnectParams> params_;
  std::vector<std::unique_ptr<ConnectionPool>> pools_;
  std::atomic<bool> closed_{false};
};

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
  auto params = std::make_unique<ConnectParams>(std::move(conninfo));
  if (auto pinged = Ping(*params); !pinged) {
    return Fail(Wrap("failed to ping database", pinged.error()));
  }
  std::size_t total = options.max_connections;
  if (total == 0) {
    total =
        config.MaxConns > 0 ? static_cast<std::size_t>(config.MaxConns) : kDefaultMaxConnections;
  }
  return std::make_shared<PooledHandle>(runtime, std::move(params), total);
}

}  // namespace kb::database
