// Connecting, sending and reading with libpq's non-blocking API.
#include "database/pg_connection.hpp"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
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

PgConnection::PgConnection(asio::io_context& io) : io_(io) {}

PgConnection::~PgConnection() {
  socket_.reset();
  if (conn_ != nullptr) PQfinish(conn_);
}

std::unexpected<Error> PgConnection::Broken() {
  broken_ = true;
  return Fail(Error::Unavailable(TrimmedMessage(PQerrorMessage(conn_))));
}

void PgConnection::Interrupt() {
  boost::system::error_code ignored;
  if (socket_) socket_->cancel(ignored);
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
  if (PQsetnonblocking(conn_, 1) != 0) co_return Broken();
  cancel_.reset(PQgetCancel(conn_), PQfreeCancel);
  co_return Result<void>{};
}

bool PgConnection::Reusable() const {
  return conn_ != nullptr && !broken_ && PQstatus(conn_) == CONNECTION_OK &&
         PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

bool PgConnection::StillAlive() {
  if (conn_ == nullptr || broken_) return false;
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

asio::awaitable<void> PgConnection::AskServerToCancel(asio::thread_pool& blocking) {
  // PQcancel opens its own connection and waits for the server: blocking work.
  // The job is a named local: g++ 12 may destroy a temporary with a
  // destructor twice when it sits inside a co_await expression.
  auto job = [cancel = cancel_] {
    char reason[256];
    return cancel != nullptr && PQcancel(cancel.get(), reason, sizeof reason) == 1;
  };
  co_await OffloadBlocking(blocking, std::move(job));
}

asio::awaitable<std::optional<Error>> PgConnection::StatementWait(WaitType type, CancelWatch& watch,
                                                                  asio::thread_pool& blocking,
                                                                  bool& asked_cancel) {
  const auto ec = co_await Wait(type, watch);
  if (ec && (ec != asio::error::operation_aborted || !watch.Canceled())) {
    broken_ = true;
    co_return Error::Unavailable(ec.message());
  }
  if (watch.Canceled() && !asked_cancel) {
    asked_cancel = true;
    // A statement whose result is already here has nothing left to cancel,
    // and a cancel sent now could only reach whatever runs next.
    const bool arrived = PQconsumeInput(conn_) != 0 && PQisBusy(conn_) == 0;
    if (!arrived) co_await AskServerToCancel(blocking);
  }
  co_return std::nullopt;
}

asio::awaitable<PgConnection::Outcome> PgConnection::Execute(std::string_view sql,
                                                             std::span<const Param> params,
                                                             Planning planning, CancelWatch& watch,
                                                             asio::thread_pool& blocking) {
  if (PQpipelineStatus(conn_) != PQ_PIPELINE_OFF && PQexitPipelineMode(conn_) == 0) {
    co_return Outcome{Broken()};
  }
  PrepareText(sql, params);
  const int count = static_cast<int>(params.size());
  if (planning == Planning::PerCall) {
    const bool sent = PQsendQueryParams(conn_, text_.data(), count, nullptr, values_.data(),
                                        nullptr, nullptr, 0) != 0;
    co_return co_await Collect(sent, watch, blocking);
  }
  // The service runs a small, fixed set of statement texts, so a connection
  // prepares each text the first time it meets it and from then on only
  // binds and executes it: the server parses and analyses it once.
  auto known = prepared_.find(sql);
  if (known == prepared_.end()) {
    // A name is never reused: a prepare cut short by a cancellation may still
    // have completed on the server.
    std::string name = "kb_" + std::to_string(next_statement_++);
    const bool sent = PQsendPrepare(conn_, name.c_str(), text_.data(), count, nullptr) != 0;
    Outcome prepared = co_await Collect(sent, watch, blocking);
    if (!prepared.result) co_return prepared;
    known = prepared_.emplace(std::string(sql), std::move(name)).first;
    // The client left while the text was prepared: the statement itself
    // has not run, so it is not started.
    if (watch.Canceled()) co_return Outcome{Fail(Error::Canceled())};
  }
  const bool sent = PQsendQueryPrepared(conn_, known->second.c_str(), count, values_.data(),
                                        nullptr, nullptr, 0) != 0;
  co_return co_await Collect(sent, watch, blocking);
}

asio::awaitable<PgConnection::Outcome> PgConnection::Collect(bool sent, CancelWatch& watch,
                                                             asio::thread_pool& blocking) {
  if (!sent) co_return Outcome{Broken(), true};

  bool asked_cancel = false;
  bool first_flush = true;
  for (;;) {
    const int pending = PQflush(conn_);
    if (pending == 0) break;
    if (pending < 0) co_return Outcome{Broken(), first_flush};
    first_flush = false;
    auto failed = co_await StatementWait(WaitType::wait_write, watch, blocking, asked_cancel);
    if (failed) co_return Outcome{Fail(std::move(*failed))};
  }

  PGresultOwner last;
  for (;;) {
    bool finished = false;
    while (!finished && PQisBusy(conn_) == 0) {
      PGresult* result = PQgetResult(conn_);
      if (result == nullptr) {
        finished = true;
      } else {
        last = PGresultOwner(result);
      }
    }
    if (finished) break;
    auto failed = co_await StatementWait(WaitType::wait_read, watch, blocking, asked_cancel);
    if (failed) co_return Outcome{Fail(std::move(*failed))};
    // Always read before the next wait: data that came while this coroutine
    // was suspended elsewhere has already had its readiness event.
    if (PQconsumeInput(conn_) == 0) {
      auto failure = Broken();
      if (watch.Canceled()) co_return Outcome{Fail(Error::Canceled())};
      co_return Outcome{std::move(failure)};
    }
  }
  co_return Conclude(std::move(last), asked_cancel, watch.Canceled());
}

PgConnection::Outcome PgConnection::Conclude(PGresultOwner last, bool asked_cancel, bool canceled) {
  // The statement ran to its end: its outcome stands even when the client
  // left meanwhile, so a write that was done is never reported as failed.
  // Only the server's own cancellation, asked for here, reads as Canceled.
  if (last.result == nullptr) {
    if (canceled) return Outcome{Fail(Error::Canceled())};
    return Outcome{Fail("no result from the database server")};
  }
  const ExecStatusType status = PQresultStatus(last.result);
  if (!Succeeded(status)) {
    const std::string_view state = SqlState(last.result);
    if (asked_cancel && state == kQueryCanceled) return Outcome{Fail(Error::Canceled())};
    std::string message = TrimmedMessage(PQresultErrorMessage(last.result));
    if (message.empty()) message = PQresStatus(status);
    if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
    Error error = Error::Plain(std::move(message));
    if (state == kUniqueViolation) error.kind = ErrorKind::Duplicate;
    if (broken_ || IsOutage(state)) error.kind = ErrorKind::Unavailable;
    return Outcome{Fail(std::move(error))};
  }
  return Outcome{last.Take()};
}

bool PgConnection::Healthy() const {
  return conn_ != nullptr && !broken_ && PQstatus(conn_) == CONNECTION_OK;
}

bool PgConnection::Cork() {
  if (corked_) return true;
  if (cork_unsupported_ || conn_ == nullptr) return false;
  const int on = 1;
  if (::setsockopt(PQsocket(conn_), IPPROTO_TCP, TCP_CORK, &on, sizeof on) != 0) {
    cork_unsupported_ = true;
    return false;
  }
  corked_ = true;
  return true;
}

void PgConnection::Uncork() {
  if (!corked_) return;
  corked_ = false;
  const int off = 0;
  if (conn_ != nullptr) ::setsockopt(PQsocket(conn_), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

bool PgConnection::SendPipelined(std::string_view sql, std::span<const Param> params,
                                 Planning planning, bool& prepares) {
  prepares = false;
  if (!Healthy()) return false;
  if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_) == 0) return false;
  PrepareText(sql, params);
  const int count = static_cast<int>(params.size());
  bool sent = false;
  if (planning == Planning::PerCall) {
    sent = PQsendQueryParams(conn_, text_.data(), count, nullptr, values_.data(), nullptr, nullptr,
                             0) != 0;
  } else if (auto known = prepared_.find(sql); known != prepared_.end()) {
    sent = PQsendQueryPrepared(conn_, known->second.c_str(), count, values_.data(), nullptr,
                               nullptr, 0) != 0;
  } else if (preparing_.contains(sql)) {
    // Its prepare is still in flight and may yet fail; until it is in, the
    // text goes unnamed, so this statement never depends on another's.
    sent = PQsendQueryParams(conn_, text_.data(), count, nullptr, values_.data(), nullptr, nullptr,
                             0) != 0;
  } else {
    // Prepared in the statement's own sync group, which the server takes
    // in order: the prepare, then the statement.
    std::string name = "kb_" + std::to_string(next_statement_++);
    if (PQsendPrepare(conn_, name.c_str(), text_.data(), count, nullptr) == 0) return false;
    prepares = true;
    sent =
        PQsendQueryPrepared(conn_, name.c_str(), count, values_.data(), nullptr, nullptr, 0) != 0;
    preparing_.emplace(std::string(sql), std::move(name));
  }
  // libpq has copied the text and the values into its output buffer, so the
  // buffers here are free for the next statement.
  return sent && PQpipelineSync(conn_) != 0;
}

void PgConnection::SettlePrepare(std::string_view sql, bool prepared) {
  auto pending = preparing_.find(sql);
  if (pending == preparing_.end()) return;
  if (prepared) prepared_.emplace(pending->first, std::move(pending->second));
  preparing_.erase(pending);
}

std::optional<Error> PgConnection::Exchange(bool& pending) {
  const int flushed = PQflush(conn_);
  if (flushed < 0 || PQconsumeInput(conn_) == 0) return Broken().error();
  pending = flushed == 1;
  return std::nullopt;
}

PgConnection::Pulled PgConnection::Pull() {
  if (PQisBusy(conn_) != 0) return {};
  PGresult* result = PQgetResult(conn_);
  if (result == nullptr) return {Pulled::kCommandEnd, {}};
  switch (PQresultStatus(result)) {
    case PGRES_PIPELINE_SYNC:
      PQclear(result);
      return {Pulled::kSync, {}};
    case PGRES_PIPELINE_ABORTED:
      PQclear(result);
      return {Pulled::kAborted, {}};
    default:
      return {Pulled::kResult, PGresultOwner(result)};
  }
}

}  // namespace kb::database
