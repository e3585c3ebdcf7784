// The readiness check's pool of one, driven on the first I/O context.
#include "database/ping_connection.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "database/cancel_runner.hpp"
#include "database/cancel_watch.hpp"
#include "database/connect.hpp"
#include "database/connect_params.hpp"
#include "database/connection_pool.hpp"

namespace kb::database {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct PingConnection::State {
  State(Runtime& runtime, const config::DatabaseConfig& config)
      : io(runtime.Io(0)),
        params(ConnectionString(config)),
        pool(runtime, params, canceller, {.bound = 1, .depth = 1, .tenant_bound = 1}) {}

  asio::io_context& io;
  const ConnectParams params;
  // With no room for a cancel request, a ping past its time closes its
  // connection at once instead of asking the server for anything.
  CancelRunner canceller{0, 0};
  ConnectionPool pool;
};

namespace {

// One "SELECT 1" within `timeout` from now, on the connection's context. A
// ping that never left on a connection found dead while idle is tried again
// on a new one.
asio::awaitable<Result<void>> PingOnce(std::shared_ptr<PingConnection::State> state,
                                       Clock::duration timeout) {
  // Shared with the deadline's handler, which may run after this frame ends.
  auto give_up = std::make_shared<asio::cancellation_signal>();
  CancelWatch watch(give_up->slot());
  asio::steady_timer deadline(state->io, timeout);
  deadline.async_wait([give_up](const boost::system::error_code& ec) {
    if (!ec) give_up->emit(asio::cancellation_type::terminal);
  });
  for (;;) {
    auto lease = co_await state->pool.Acquire(0, 0, false, watch);
    if (!lease) co_return std::unexpected(std::move(lease.error()));
    auto outcome = co_await lease->connection->Run("SELECT 1", {}, Planning::PerCall, watch);
    const bool retry = !outcome.result && outcome.unsent && !lease->fresh && !watch.Canceled();
    state->pool.Release(*lease);
    if (outcome.result) co_return Result<void>{};
    if (!retry) co_return std::unexpected(std::move(outcome.result.error()));
  }
}

}  // namespace

PingConnection::PingConnection(Runtime& runtime, const config::DatabaseConfig& config)
    : state_(std::make_shared<State>(runtime, config)) {}

PingConnection::~PingConnection() = default;

asio::awaitable<Result<void>> PingConnection::Ping(Clock::duration timeout) {
  // Only the time-out ends a check: the caller's own cancellation stays out,
  // so a check is never cut off between its ping's steps.
  auto token = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
  co_return co_await asio::co_spawn(state_->io, PingOnce(state_, timeout), std::move(token));
}

}  // namespace kb::database
