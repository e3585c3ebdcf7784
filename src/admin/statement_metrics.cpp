// The counting handle and its transactions.
#include "admin/statement_metrics.hpp"

#include <array>

namespace kb::admin {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The labels of the kinds a statement's failure may have, in the order
// KindIndex gives them. An outage
// (unreachable server, lost connection) is "unavailable"; a missing row is
// no failed statement and never counts here.
constexpr std::array<std::string_view, 6> kKinds = {"other", "validation", "canceled",
                                                    "busy",  "duplicate",  "unavailable"};

// The position of kind's label in kKinds; kinds no statement gives count as "other".
std::size_t KindIndex(ErrorKind kind) {
  // The numbers are positions in kKinds and also counter indexes in errors_, which has six slots.
  // Duplicate gives 4, and kKinds[4] is "duplicate". A new kind needs a label, a case and a larger
  // counter block together.
  switch (kind) {
    case ErrorKind::Validation:
      return 1;
    case ErrorKind::Canceled:
      return 2;
    case ErrorKind::Busy:
      return 3;
    case ErrorKind::Duplicate:
      return 4;
    case ErrorKind::Unavailable:
      return 5;
    default:
      return 0;
  }
}

// Reads the clock after the awaited call has finished, so the duration covers the whole wait. The
// error is passed as a pointer into the caller's result, so this must run before that result is
// moved from.
template <class T>
void Note(StatementMetrics& metrics, Clock::time_point start, const Result<T>& result) {
  metrics.Record(Clock::now() - start, result ? nullptr : &result.error());
}

// Owns the inner transaction, so dropping this object drops that one too. Query and Commit each
// add one observation: with the Begin that opened it, a transaction of two queries and a commit
// adds four. One dropped without Commit adds nothing for its end.
class MeasuredTransaction final : public database::Transaction {
 public:
  MeasuredTransaction(std::unique_ptr<database::Transaction> inner,
                      std::shared_ptr<StatementMetrics> metrics)
      : inner_(std::move(inner)), metrics_(std::move(metrics)) {}

  asio::awaitable<Result<database::QueryResult>> Query(Context ctx, std::string_view sql,
                                                       std::span<const database::Param> params,
                                                       database::Planning planning) override {
    // Taken before the await, so time spent suspended counts. The clock is steady: a change of the
    // system time cannot bend the duration.
    const auto start = Clock::now();
    auto result = co_await inner_->Query(ctx, sql, params, planning);
    Note(*metrics_, start, result);
    co_return result;
  }

  asio::awaitable<Result<void>> Commit(Context ctx) override {
    const auto start = Clock::now();
    auto result = co_await inner_->Commit(ctx);
    Note(*metrics_, start, result);
    co_return result;
  }

 private:
  std::unique_ptr<database::Transaction> inner_;
  std::shared_ptr<StatementMetrics> metrics_;
};

// The handle's search session, counted like every other statement.
class MeasuredSession final : public database::Session {
 public:
  MeasuredSession(database::Session& inner, std::shared_ptr<StatementMetrics> metrics)
      : inner_(inner), metrics_(std::move(metrics)) {}

  asio::awaitable<Result<database::QueryResult>> Query(Context ctx, std::string_view sql,
                                                       std::span<const database::Param> params,
                                                       database::Planning planning) override {
    const auto start = Clock::now();
    auto result = co_await inner_.Query(ctx, sql, params, planning);
    Note(*metrics_, start, result);
    co_return result;
  }

 private:
  // Not owned: the session belongs to the inner handle, which must outlive this object.
  // MeasuredHandle sees to that by holding both.
  database::Session& inner_;
  std::shared_ptr<StatementMetrics> metrics_;
};

class MeasuredHandle final : public database::Handle {
 public:
  // Members are initialized in the order they are declared, so searches_ can read inner_ and
  // metrics_ once both are set. The parameters have been moved from by then, hence the use of the
  // members.
  MeasuredHandle(std::shared_ptr<database::Handle> inner, std::shared_ptr<StatementMetrics> metrics)
      : inner_(std::move(inner)),
        metrics_(std::move(metrics)),
        searches_(inner_->Searches(), metrics_) {}

  database::Session& Searches() override { return searches_; }

  asio::awaitable<Result<database::QueryResult>> Query(Context ctx, std::string_view sql,
                                                       std::span<const database::Param> params,
                                                       database::Planning planning) override {
    const auto start = Clock::now();
    auto result = co_await inner_->Query(ctx, sql, params, planning);
    Note(*metrics_, start, result);
    co_return result;
  }

  // The time includes the wait for a connection. A success is wrapped so that the statements
  // inside the transaction are counted as well; returning the inner transaction directly would
  // lose them.
  asio::awaitable<Result<std::unique_ptr<database::Transaction>>> Begin(Context ctx) override {
    const auto start = Clock::now();
    auto begun = co_await inner_->Begin(ctx);
    Note(*metrics_, start, begun);
    // The result types differ, so the error is moved into a new one. Note has already read it
    // above.
    if (!begun) co_return std::unexpected(std::move(begun.error()));
    co_return std::make_unique<MeasuredTransaction>(std::move(*begun), metrics_);
  }

  void Close() override { inner_->Close(); }

  // Passed through without a Note, so scraping the metrics page does not add to the statement
  // figures.
  asio::awaitable<database::PoolStats> Stats() override { co_return co_await inner_->Stats(); }

 private:
  std::shared_ptr<database::Handle> inner_;
  std::shared_ptr<StatementMetrics> metrics_;
  // Declared last, so it is built after inner_ and destroyed before it; it refers to a session of
  // that handle.
  MeasuredSession searches_;
};

}  // namespace

// Failed statements are timed too: ten statements of which two fail give ten observations and two
// errors. Index 0 is the sole histogram in durations_.
void StatementMetrics::Record(std::chrono::nanoseconds duration, const Error* failure) {
  durations_.Observe(0, duration);
  if (failure != nullptr) errors_.Add(KindIndex(failure->kind));
}

// The span views a constant with static storage, so callers may keep it.
std::span<const std::string_view> StatementMetrics::Kinds() { return kKinds; }

std::shared_ptr<database::Handle> NewMeasuredHandle(std::shared_ptr<database::Handle> inner,
                                                    std::shared_ptr<StatementMetrics> metrics) {
  return std::make_shared<MeasuredHandle>(std::move(inner), std::move(metrics));
}

}  // namespace kb::admin
