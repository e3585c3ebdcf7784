// The session of one connection, driven on the first I/O context.
#include "database/own_session.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "database/cancel_runner.hpp"
#include "database/cancel_watch.hpp"
#include "database/connect.hpp"
#include "database/connect_params.hpp"
#include "database/connection_pool.hpp"

namespace kb::database {

namespace {

namespace asio = boost::asio;

struct OwnState {
  OwnState(Runtime& runtime, const config::DatabaseConfig& config)
      : io(runtime.Io(0)),
        prepare(config.PreparedStatements),
        params(ConnectionString(config), PooledStatementLimits(config)),
        pool(runtime, params, canceller, {.bound = 1, .depth = 1, .tenant_bound = 1}) {}

  asio::io_context& io;
  const bool prepare;
  const ConnectParams params;
  // One thread for the cancel request of a statement whose caller gave up.
  CancelRunner canceller{1, 4};
  ConnectionPool pool;
};

// The statement on the connection; its texts and values outlive the call,
// which its caller awaits.
asio::awaitable<Result<QueryResult>> RunOnce(std::shared_ptr<OwnState> state,
                                             asio::cancellation_slot slot, std::string_view sql,
                                             std::span<const Param> params, Planning planning) {
  CancelWatch watch(slot);
  for (;;) {
    auto lease = co_await state->pool.Acquire(0, 0, false, watch);
    if (!lease) co_return std::unexpected(std::move(lease.error()));
    auto outcome = co_await lease->connection->Run(sql, params, planning, watch);
    const bool retry = !outcome.result && outcome.unsent && !lease->fresh && !watch.Canceled();
    state->pool.Release(*lease);
    if (!retry) co_return std::move(outcome.result);
  }
}

class ownSession final : public Session {
 public:
  ownSession(Runtime& runtime, const config::DatabaseConfig& config)
      : state_(std::make_shared<OwnState>(runtime, config)) {}
  ~ownSession() override { state_->pool.Close(); }

  asio::awaitable<Result<QueryResult>> Query(Context ctx, std::string_view sql,
                                             std::span<const Param> params,
                                             Planning planning) override {
    if (ctx.Cancelled()) co_return Fail(Error::Canceled());
    // With prepared statements off, every statement goes unnamed, for a
    // pooler that may run the next one on another server connection.
    const Planning effective = state_->prepare ? planning : Planning::PerCall;
    auto token = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    co_return co_await asio::co_spawn(
        state_->io, RunOnce(state_, ctx.Slot(), sql, params, effective), std::move(token));
  }

 private:
  std::shared_ptr<OwnState> state_;
};

}  // namespace

std::shared_ptr<Session> NewOwnSession(Runtime& runtime, const config::DatabaseConfig& config) {
  return std::make_shared<ownSession>(runtime, config);
}

}  // namespace kb::database
