// The readiness check's connection, driven on one I/O context.
#include "database/ping_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <list>
#include <optional>
#include <utility>

#include "database/cancel_runner.hpp"
#include "database/cancel_watch.hpp"
#include "database/connect.hpp"
#include "database/connect_params.hpp"
#include "database/pg_connection.hpp"

namespace kb::database {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct PingConnection::State {
  State(asio::io_context& context, asio::thread_pool& pool, const config::DatabaseConfig& config)
      : io(context), blocking(pool), params(ConnectionString(config)) {}

  // A check waiting for the running ping's answer: the ping fills `answer`
  // and cancels `wake`; a check whose time ran out leaves the list itself.
  struct Waiter {
    asio::steady_timer* wake;
    std::optional<Result<void>>* answer;
  };

  asio::io_context& io;
  asio::thread_pool& blocking;
  const ConnectParams params;
  // A ping never asks the server to cancel (past its time the connection is
  // shut instead), so its runner needs no thread.
  CancelRunner canceller{0, 0};
  std::shared_ptr<PgConnection> connection;  // none until first use, or after it broke
  bool running = false;
  std::list<Waiter> waiters;
};

namespace {

using State = PingConnection::State;

// One "SELECT 1", opening the connection first when there is none (or the
// one there is was found closed), within `timeout` from now.
asio::awaitable<Result<void>> PingOnce(State& state, Clock::duration timeout) {
  // Past the deadline an opening is given up through its watch; a statement
  // by ending its socket wait, which never asks the server to cancel.
  asio::cancellation_signal give_up_opening;
  PgConnection* running = nullptr;
  bool late = false;
  asio::steady_timer deadline(state.io, timeout);
  deadline.async_wait([&](const boost::system::error_code& ec) {
    // Cancelled once the ping is over, the handler touches nothing.
    if (ec) return;
    late = true;
    if (running != nullptr) {
      running->Shut();
    } else {
      give_up_opening.emit(asio::cancellation_type::terminal);
    }
  });

  Result<void> answer;
  for (int attempt = 0;; ++attempt) {
    bool fresh = false;
    if (state.connection == nullptr || state.connection->Failed()) {
      state.connection.reset();
      auto connection = std::make_shared<PgConnection>(state.io, state.canceller);
      CancelWatch watch(give_up_opening.slot());
      auto opened = co_await connection->Open(state.params, watch, state.blocking);
      if (!opened) {
        answer = late ? Fail(Error::Canceled()) : std::unexpected(std::move(opened.error()));
        break;
      }
      state.connection = std::move(connection);
      fresh = true;
    }
    running = state.connection.get();
    CancelWatch unwatched{asio::cancellation_slot()};
    auto outcome =
        co_await running->Run("SELECT 1", {}, Planning::PerCall, unwatched);
    running = nullptr;
    if (late) {
      state.connection.reset();
      answer = Fail(Error::Canceled());
      break;
    }
    if (outcome.result) break;
    if (state.connection->Failed()) state.connection.reset();
    // A connection that died while idle, found so only while sending: the
    // ping never left, so it is tried once more on a new connection.
    if (outcome.unsent && !fresh && attempt == 0) continue;
    answer = std::unexpected(std::move(outcome.result.error()));
    break;
  }
  deadline.cancel();
  co_return answer;
}

// Runs one ping and hands its answer to every check waiting for it.
asio::awaitable<void> Run(std::shared_ptr<State> state, Clock::duration timeout) {
  Result<void> answer = co_await PingOnce(*state, timeout);
  for (State::Waiter& waiter : state->waiters) {
    *waiter.answer = answer;
    waiter.wake->cancel();
  }
  state->waiters.clear();
  state->running = false;
}

// On the connection's context: waits for the running ping's answer, starting
// a ping when none runs, for at most `timeout`.
asio::awaitable<Result<void>> Await(std::shared_ptr<State> state, Clock::duration timeout) {
  asio::steady_timer wake(state->io, timeout);
  std::optional<Result<void>> answer;
  auto place = state->waiters.insert(state->waiters.end(), State::Waiter{&wake, &answer});
  if (!state->running) {
    state->running = true;
    asio::co_spawn(state->io, Run(state, timeout), asio::detached);
  }
  co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
  if (answer) co_return std::move(*answer);
  // Out of time with the ping still running: it goes on for later checks.
  state->waiters.erase(place);
  co_return Fail(Error::Canceled());
}

}  // namespace

PingConnection::PingConnection(asio::io_context& io, asio::thread_pool& blocking,
                               const config::DatabaseConfig& config)
    : state_(std::make_shared<State>(io, blocking, config)) {}

PingConnection::~PingConnection() = default;

asio::awaitable<Result<void>> PingConnection::Ping(Clock::duration timeout) {
  // Only the time-out ends a check: the caller's own cancellation stays out,
  // so a check is never cut off between its ping's steps.
  auto token = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
  co_return co_await asio::co_spawn(state_->io, Await(state_, timeout), std::move(token));
}

}  // namespace kb::database
