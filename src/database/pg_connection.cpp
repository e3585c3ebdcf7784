// Connecting, sending and reading with libpq's non-blocking API and its
// pipeline mode.
#include "database/pg_connection.hpp"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/runtime.hpp"
#include "database/pg_message.hpp"

namespace kb::database {

namespace asio = boost::asio;
using WaitType = asio::posix::descriptor_base::wait_type;

namespace {

bool Succeeded(ExecStatusType status) {
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY ||
         status == PGRES_SINGLE_TUPLE;
}

// The SQLSTATE codes told apart: the server cancelled the statement, and a
// unique index refused a write.
constexpr std::string_view kQueryCanceled = "57014";
constexpr std::string_view kUniqueViolation = "23505";

// Codes of a server that is going away or refusing work: connection
// exceptions (class 08), and an administrator's, a crash's or a start-up's
// shutdown of the session (57P01, 57P02, 57P03).
bool IsOutage(std::string_view state) {
  return state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03";
}

std::string_view SqlState(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state != nullptr ? std::string_view(state) : std::string_view();
}

}  // namespace

// One statement in flight. It lives in the frame of the coroutine that sent
// it, which waits until the reader (or a failure) completes it.
struct PgConnection::Entry {
  Entry(asio::io_context& io, std::string_view text, CancelWatch& caller)
      : timer(io, asio::steady_timer::time_point::max()), sql(text), watch(&caller) {}

  asio::steady_timer timer;  // never expires; cancelled to wake the caller
  std::string_view sql;
  CancelWatch* watch;
  bool prepares = false;        // its sync group starts with the text's prepare
  int ended = 0;                // commands of the group whose results are complete
  QueryResult last;             // the statement's last result, or the failed prepare's
  bool prepare_failed = false;  // the rest of the group was aborted
  bool departed = false;        // its client left
  bool asked_cancel = false;
  bool done = false;
  Outcome outcome;
};

PgConnection::PgConnection(asio::io_context& io, CancelRunner& canceller)
    : io_(io),
      canceller_(canceller),
      grace_(io, asio::steady_timer::time_point::max()),
      settled_(io, asio::steady_timer::time_point::max()) {}

PgConnection::~PgConnection() {
  socket_.reset();
  if (conn_ != nullptr) PQfinish(conn_);
}

std::unexpected<Error> PgConnection::Lose(Error error) {
  failed_.store(true, std::memory_order_release);
  FailAll(error);
  return Fail(std::move(error));
}

std::unexpected<Error> PgConnection::Broken() {
  return Lose(Error::Unavailable(TrimmedMessage(PQerrorMessage(conn_))));
}

bool PgConnection::AttachSocket() {
  socket_.reset();
  const int fd = PQsocket(conn_);
  if (fd < 0) return false;
  const int copy = ::dup(fd);
  if (copy < 0) return false;
  boost::system::error_code ec;
  socket_.emplace(io_);
  socket_->assign(copy, ec);
  if (ec) {
    ::close(copy);
    socket_.reset();
    return false;
  }
  return true;
}

asio::awaitable<boost::system::error_code> PgConnection::Wait(WaitType type, CancelWatch& watch) {
  watch.Arm(*socket_);
  auto [ec] = co_await socket_->async_wait(type, asio::as_tuple(asio::use_awaitable));
  watch.Disarm();
  co_return ec;
}

asio::awaitable<Result<void>> PgConnection::Open(const ConnectParams& params, CancelWatch& watch,
                                                 asio::thread_pool& blocking) {
  auto start = [&params] {
    return PQconnectStartParams(params.Keywords(), params.Values(), ConnectParams::kExpandDbname);
  };
  conn_ = co_await OffloadBlocking(blocking, std::move(start));
  if (conn_ == nullptr) co_return Fail("out of memory allocating a database connection");
  if (watch.Canceled()) co_return Fail(Error::Canceled());
  IgnoreNotices(conn_);
  if (PQstatus(conn_) == CONNECTION_BAD) co_return Broken();

  // Until the first poll libpq wants to be treated as if it asked for
  // writability. The socket may change between polls (another address of the
  // host, a retry without SSL), so it is taken anew each round.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  for (;;) {
    if (!AttachSocket()) co_return Broken();
    const auto ec = co_await Wait(
        state == PGRES_POLLING_READING ? WaitType::wait_read : WaitType::wait_write, watch);
    if (watch.Canceled()) co_return Fail(Error::Canceled());
    if (ec) co_return Fail(Error::Unavailable(ec.message()));
    state = PQconnectPoll(conn_);
    if (state == PGRES_POLLING_OK) break;
    if (state == PGRES_POLLING_FAILED) co_return Broken();
  }
  if (!AttachSocket()) co_return Broken();
  if (PQsetnonblocking(conn_, 1) != 0 || PQenterPipelineMode(conn_) == 0) co_return Broken();
  cancel_.reset(PQgetCancel(conn_), PQfreeCancel);
  co_return Result<void>{};
}

void PgConnection::ShutIfLeftInTransaction() {
  if (Failed() || conn_ == nullptr || !in_flight_.empty()) return;
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) Shut();
}

bool PgConnection::StillAlive() {
  if (conn_ == nullptr || Failed()) return false;
  pollfd entry{PQsocket(conn_), POLLIN, 0};
  // A closed session shows as a readable socket holding, at most, a last
  // notice and then the end of the stream; a few rounds reach that end.
  for (int round = 0; round < 4; ++round) {
    const int ready = ::poll(&entry, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) return false;
  }
  return PQstatus(conn_) == CONNECTION_OK;
}

void PgConnection::PrepareText(std::string_view sql, std::span<const Param> params) {
  std::size_t total = sql.size() + 1;
  for (const Param& param : params) {
    if (param) total += param->size() + 1;
  }
  text_.clear();
  text_.reserve(total);  // no reallocation below, so the pointers stay valid
  text_.append(sql).push_back('\0');
  values_.resize(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!params[i]) {
      values_[i] = nullptr;
      continue;
    }
    values_[i] = text_.data() + text_.size();
    text_.append(*params[i]).push_back('\0');
  }
}

bool PgConnection::Send(std::string_view sql, std::span<const Param> params, Planning planning,
                        bool& prepares) {
  prepares = false;
  PrepareText(sql, params);
  const int count = static_cast<int>(params.size());
  bool sent = false;
  auto unnamed = [&] {
    return PQsendQueryParams(conn_, text_.data(), count, nullptr, values_.data(), nullptr,
                             nullptr, 0) != 0;
  };
  if (planning == Planning::PerCall) {
    sent = unnamed();
  } else if (auto known = statements_.find(sql); known != statements_.end()) {
    // A prepare still in flight may yet fail; until it is in, the text goes
    // unnamed, so this statement never depends on another's.
    sent = !known->second.ready ? unnamed()
                                : PQsendQueryPrepared(conn_, known->second.name.c_str(), count,
                                                      values_.data(), nullptr, nullptr, 0) != 0;
  } else {
    // The service runs a small, fixed set of texts, so each is prepared the
    // first time this connection meets it, in the statement's own sync
    // group, which the server takes in order: the prepare, then the
    // statement. A name is never reused: a prepare whose answer was lost
    // may still have completed on the server.
    std::string name = "kb_" + std::to_string(next_statement_++);
    if (PQsendPrepare(conn_, name.c_str(), text_.data(), count, nullptr) == 0) return false;
    prepares = true;
    sent =
        PQsendQueryPrepared(conn_, name.c_str(), count, values_.data(), nullptr, nullptr, 0) != 0;
    statements_.emplace(std::string(sql), Prepared{std::move(name), false});
  }
  // libpq has copied the text and the values into its output buffer, so the
  // buffers here are free for the next statement.
  return sent && PQpipelineSync(conn_) != 0;
}

void PgConnection::HoldUntilTurnEnds() {
  if (batching_ || cork_unsupported_) return;
  const int on = 1;
  if (::setsockopt(PQsocket(conn_), IPPROTO_TCP, TCP_CORK, &on, sizeof on) != 0) {
    cork_unsupported_ = true;  // a Unix socket
    return;
  }
  batching_ = true;
  // Posted behind the handlers already due, so the statements their
  // requests send in this turn go out with this one, in one segment: the
  // server then wakes once for them.
  asio::post(io_, [self = shared_from_this()] { self->Uncork(); });
}

void PgConnection::Uncork() {
  if (!batching_) return;
  batching_ = false;
  const int off = 0;
  if (conn_ != nullptr && !Failed()) {
    ::setsockopt(PQsocket(conn_), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  }
}

asio::awaitable<PgConnection::Outcome> PgConnection::Run(std::string_view sql,
                                                         std::span<const Param> params,
                                                         Planning planning, CancelWatch& watch) {
  // Nothing goes out while a cancel may still land on whatever runs next.
  while (cancelling_ && !Failed() && !watch.Canceled()) {
    watch.Arm(settled_);
    co_await settled_.async_wait(asio::as_tuple(asio::use_awaitable));
    watch.Disarm();
  }
  if (watch.Canceled()) co_return Outcome{Fail(Error::Canceled()), true};
  const bool alone = in_flight_.empty();
  if (Failed() || (alone && !StillAlive())) co_return Outcome{Broken(), true};

  Entry entry(io_, sql, watch);
  HoldUntilTurnEnds();
  if (!Send(sql, params, planning, entry.prepares)) {
    // libpq refuses only a connection that is gone. With nothing else in
    // flight no byte of this statement can have reached the server.
    co_return Outcome{Broken(), alone};
  }
  in_flight_.push_back(&entry);
  if (!reading_) {
    reading_ = true;
    asio::co_spawn(io_, Read(shared_from_this()), asio::detached);
  }
  while (!entry.done) {
    if (!entry.departed && watch.Canceled()) {
      entry.departed = true;
      ConsiderCancel();
      continue;
    }
    if (!entry.departed) watch.Arm(entry.timer);
    co_await entry.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    watch.Disarm();
  }
  co_return std::move(entry.outcome);
}

void PgConnection::ConsiderCancel() {
  if (cancelling_ || Failed() || in_flight_.empty()) return;
  // Answers already here have nothing left to cancel, and a cancel sent now
  // could only reach whatever runs next.
  if (PQconsumeInput(conn_) != 0) Dispatch();
  if (in_flight_.empty()) return;
  // A cancel lands on whatever the session runs when it arrives: while a
  // statement whose client is still there is in flight, nothing is cancelled.
  for (const Entry* entry : in_flight_) {
    if (!entry->departed) return;
  }
  for (Entry* entry : in_flight_) entry->asked_cancel = true;
  auto answered = [weak = weak_from_this(), io = &io_] {
    asio::post(*io, [weak] {
      if (auto self = weak.lock()) {
        self->cancel_answered_ = true;
        self->Settle();
      }
    });
  };
  // A cancel with no room to be asked would never be answered, so there is
  // no grace to wait out: closing the connection ends the statements on the
  // server as well.
  if (!canceller_.Submit(cancel_, std::move(answered))) {
    Shut();
    return;
  }
  cancelling_ = true;
  cancel_answered_ = false;
  grace_.expires_after(kCancelGrace);
  grace_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec && self->cancelling_) self->Shut();
  });
}

void PgConnection::Settle() {
  if (!cancelling_ || !cancel_answered_ || !in_flight_.empty()) return;
  cancelling_ = false;
  grace_.cancel();
  settled_.cancel();
}

void PgConnection::Shut() {
  failed_.store(true, std::memory_order_release);
  FailAll(Error::Canceled());
  boost::system::error_code ignored;
  if (socket_) socket_->cancel(ignored);
  if (cancelling_) {
    cancelling_ = false;
    grace_.cancel();
  }
  settled_.cancel();
}

asio::awaitable<void> PgConnection::Read(std::shared_ptr<PgConnection> self) {
  // `self` keeps the connection alive for as long as the reader runs.
  (void)self;
  CancelWatch unwatched{asio::cancellation_slot()};
  // The reader waits before it reads: at its start, and after each read,
  // whatever came in has been handed out, so reading at once would mostly
  // find nothing. (Flushing may read too; what it took in is handed out.)
  while (!in_flight_.empty() && !Failed()) {
    const int flushed = PQflush(conn_);
    if (flushed < 0) {
      Broken();
      break;
    }
    Dispatch();
    if (in_flight_.empty()) break;
    const auto ec = co_await Wait(flushed == 1 ? WaitType::wait_write : WaitType::wait_read,
                                  unwatched);
    if (Failed()) break;  // shut meanwhile
    if (ec) {
      Lose(Error::Unavailable(ec.message()));
      break;
    }
    if (PQconsumeInput(conn_) == 0) {
      Broken();
      break;
    }
    Dispatch();
    // The statements still in flight may all have lost their clients now.
    ConsiderCancel();
    if (PQstatus(conn_) != CONNECTION_OK) {
      Broken();
      break;
    }
  }
  reading_ = false;
  Settle();
}

void PgConnection::Dispatch() {
  while (!in_flight_.empty()) {
    if (PQisBusy(conn_) != 0) return;
    Entry& head = *in_flight_.front();
    PGresult* raw = PQgetResult(conn_);
    if (raw == nullptr) {
      // A healthy connection ends each command once; more ends than
      // commands only come from a connection that has failed.
      if (++head.ended > (head.prepares ? 2 : 1)) return;
      continue;
    }
    QueryResult result(raw);
    switch (PQresultStatus(raw)) {
      case PGRES_PIPELINE_SYNC:
        in_flight_.pop_front();
        head.outcome = Conclude(head);
        head.done = true;
        head.timer.cancel();
        break;
      case PGRES_PIPELINE_ABORTED:
        break;
      default:
        if (head.prepares && head.ended == 0) {
          const bool prepared = PQresultStatus(raw) == PGRES_COMMAND_OK;
          if (auto pending = statements_.find(head.sql); pending != statements_.end()) {
            if (prepared) {
              pending->second.ready = true;
            } else {
              statements_.erase(pending);
            }
          }
          if (!prepared) {
            head.prepare_failed = true;
            head.last = std::move(result);
          }
        } else if (!head.prepare_failed) {
          head.last = std::move(result);
        }
        break;
    }
  }
}

PgConnection::Outcome PgConnection::Conclude(Entry& entry) {
  // The statement ran to its end: its outcome stands even when the client
  // left meanwhile, so a write that was done is never reported as failed.
  // Only the server's own cancellation, asked for here, reads as Canceled.
  const PGresult* last = entry.last.Raw();
  if (last == nullptr) {
    if (entry.watch->Canceled()) return Outcome{Fail(Error::Canceled())};
    return Outcome{Fail("no result from the database server")};
  }
  const ExecStatusType status = PQresultStatus(last);
  if (!Succeeded(status)) {
    const std::string_view state = SqlState(last);
    if (entry.asked_cancel && state == kQueryCanceled) return Outcome{Fail(Error::Canceled())};
    std::string message = TrimmedMessage(PQresultErrorMessage(last));
    if (message.empty()) message = PQresStatus(status);
    Error error = Error::Plain(std::move(message));
    if (state == kUniqueViolation) error.kind = ErrorKind::Duplicate;
    if (Failed() || PQstatus(conn_) != CONNECTION_OK || IsOutage(state)) {
      error.kind = ErrorKind::Unavailable;
    }
    return Outcome{Fail(std::move(error))};
  }
  return Outcome{std::move(entry.last)};
}

void PgConnection::FailAll(const Error& error) {
  while (!in_flight_.empty()) {
    Entry& entry = *in_flight_.front();
    in_flight_.pop_front();
    // It was sent: it may have run, so it is reported failed, never retried;
    // one whose client left and whose cancel went unanswered, as cancelled.
    entry.outcome = Outcome{Fail(entry.departed ? Error::Canceled() : error)};
    entry.done = true;
    entry.timer.cancel();
  }
}

}  // namespace kb::database
