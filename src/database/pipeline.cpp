// Sending statements behind each other on one connection and handing their
// answers back in order.
#include "database/pipeline.hpp"

#include <libpq-fe.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "database/connection_pool.hpp"

namespace kb::database {

namespace asio = boost::asio;
using WaitType = asio::posix::descriptor_base::wait_type;

// One statement in flight. It lives in the frame of the coroutine that sent
// it, which waits until the reader (or a broken connection) completes it.
struct Pipeline::Entry {
  Entry(asio::io_context& io, std::string_view text, CancelWatch& caller)
      : timer(io, asio::steady_timer::time_point::max()), sql(text), watch(&caller) {}

  asio::steady_timer timer;  // never expires; cancelled to wake the caller
  std::string_view sql;
  CancelWatch* watch;
  bool prepares = false;        // its sync group starts with the text's prepare
  int ended = 0;                // commands of the group whose results are complete
  PGresultOwner last;           // the statement's last result, or the failed prepare's
  bool prepare_failed = false;  // the rest of the group was aborted
  bool asked_cancel = false;
  bool done = false;
  PgConnection::Outcome outcome;
};

Pipeline::Pipeline(ConnectionPool& pool, asio::io_context& io,
                   std::unique_ptr<PgConnection> connection, bool in_lane)
    : pool_(pool), io_(io), in_lane_(in_lane), connection_(std::move(connection)) {}

std::unique_ptr<PgConnection> Pipeline::TakeConnection() {
  if (connection_) connection_->Uncork();
  batching_ = false;
  return std::move(connection_);
}

void Pipeline::HoldUntilTurnEnds() {
  if (batching_ || !connection_->Cork()) return;
  batching_ = true;
  // Posted behind the handlers already due, so the statements their
  // requests send in this turn go out with this one.
  asio::post(io_, [self = shared_from_this()] {
    self->batching_ = false;
    if (self->connection_) self->connection_->Uncork();
  });
}

void Pipeline::Unreserve() {
  --reserved_;
  Settle();
}

bool Pipeline::Accepts(std::size_t depth, Clock::time_point now) const {
  if (broken_ || cancelling_ || connection_ == nullptr || Load() >= depth) return false;
  return in_flight_.empty() || now - last_progress_ < kStall;
}

asio::awaitable<PgConnection::Outcome> Pipeline::Run(std::string_view sql,
                                                     std::span<const Param> params,
                                                     Planning planning, CancelWatch& watch,
                                                     asio::thread_pool& blocking) {
  --reserved_;
  if (watch.Canceled()) {
    Settle();
    co_return PgConnection::Outcome{Fail(Error::Canceled())};
  }
  const bool alone = in_flight_.empty();
  Entry entry(io_, sql, watch);
  if (!broken_) HoldUntilTurnEnds();
  if (broken_ || !connection_->SendPipelined(sql, params, planning, entry.prepares)) {
    // libpq refuses only a connection that is gone. With nothing else in
    // flight no byte of this statement can have reached the server.
    Error failure = connection_->Broken().error();
    FailAll(failure);
    connection_->Interrupt();
    Settle();
    co_return PgConnection::Outcome{Fail(std::move(failure)), alone};
  }
  in_flight_.push_back(&entry);
  if (alone) last_progress_ = Clock::now();
  if (!reading_) {
    reading_ = true;
    asio::co_spawn(io_, Read(shared_from_this()), asio::detached);
  }

  bool departed = false;
  while (!entry.done) {
    if (!departed && watch.Canceled()) {
      departed = true;
      // A cancel lands on whatever the session runs when it arrives, so only
      // the statement running with nothing sent behind it is cancelled, and
      // nothing more goes out here until both the cancel and the
      // statement's end are in. Any other departing statement runs to its
      // end.
      if (in_flight_.size() == 1 && in_flight_.front() == &entry && reserved_ == 0 &&
          !cancelling_) {
        cancelling_ = true;
        entry.asked_cancel = true;
        co_await connection_->AskServerToCancel(blocking);
        while (!entry.done) co_await entry.timer.async_wait(asio::as_tuple(asio::use_awaitable));
        cancelling_ = false;
        Settle();
      }
      continue;
    }
    if (!departed) watch.Arm(entry.timer);
    co_await entry.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    watch.Disarm();
  }
  co_return std::move(entry.outcome);
}

asio::awaitable<void> Pipeline::Read(std::shared_ptr<Pipeline> self) {
  // `self` keeps this pipeline alive for as long as the reader runs.
  (void)self;
  CancelWatch unwatched{asio::cancellation_slot()};
  while (!in_flight_.empty()) {
    bool pending = false;
    if (auto failure = connection_->Exchange(pending)) {
      FailAll(*failure);
      break;
    }
    const std::size_t before = in_flight_.size();
    Dispatch();
    if (!connection_->Healthy()) {
      FailAll(connection_->Broken().error());
      break;
    }
    if (in_flight_.empty()) break;
    // Room appeared: statements waiting for a place may come in.
    if (in_flight_.size() != before) Settle();
    const auto ec =
        co_await connection_->Wait(pending ? WaitType::wait_write : WaitType::wait_read, unwatched);
    if (ec) {
      connection_->Broken();
      FailAll(Error::Unavailable(ec.message()));
      break;
    }
  }
  reading_ = false;
  Settle();
}

void Pipeline::Dispatch() {
  Clock::time_point now{};
  while (!in_flight_.empty()) {
    PgConnection::Pulled pulled = connection_->Pull();
    Entry& head = *in_flight_.front();
    switch (pulled.kind) {
      case PgConnection::Pulled::kNotYet:
        return;
      case PgConnection::Pulled::kCommandEnd:
        // A healthy connection ends each command once; more ends than
        // commands only come from a connection that has failed.
        if (++head.ended > (head.prepares ? 2 : 1)) return;
        break;
      case PgConnection::Pulled::kAborted:
        break;
      case PgConnection::Pulled::kResult:
        if (head.prepares && head.ended == 0) {
          const bool prepared = PQresultStatus(pulled.result.result) == PGRES_COMMAND_OK;
          connection_->SettlePrepare(head.sql, prepared);
          if (!prepared) {
            head.prepare_failed = true;
            head.last = std::move(pulled.result);
          }
        } else if (!head.prepare_failed) {
          head.last = std::move(pulled.result);
        }
        break;
      case PgConnection::Pulled::kSync:
        in_flight_.pop_front();
        if (now == Clock::time_point{}) now = Clock::now();
        last_progress_ = now;
        Complete(head);
        break;
    }
  }
}

void Pipeline::Complete(Entry& entry) {
  entry.outcome =
      connection_->Conclude(std::move(entry.last), entry.asked_cancel, entry.watch->Canceled());
  entry.done = true;
  entry.timer.cancel();
}

void Pipeline::FailAll(const Error& error) {
  broken_ = true;
  while (!in_flight_.empty()) {
    Entry& entry = *in_flight_.front();
    in_flight_.pop_front();
    // It was sent: it may have run, so it is reported failed, never retried.
    entry.outcome = PgConnection::Outcome{Fail(error)};
    entry.done = true;
    entry.timer.cancel();
  }
}

void Pipeline::Settle() {
  if (cancelling_) return;
  if (in_flight_.empty() && reserved_ == 0 && !reading_) {
    pool_.Drained(shared_from_this());
    return;
  }
  pool_.Progressed(*this);
}

}  // namespace kb::database
