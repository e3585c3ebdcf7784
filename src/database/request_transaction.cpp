// The request transaction, its savepoint units and the joining handle.
#include "database/request_transaction.hpp"

#include <utility>

namespace kb::database {

namespace asio = boost::asio;

namespace {

// Names depend on depth alone, so they repeat: with one unit open, each nested one is kb_unit_2.
// Reuse works because a dropped unit's rollback and release are sent before the next SAVEPOINT.
std::string SavepointName(int depth) { return "kb_unit_" + std::to_string(depth); }

}  // namespace

// Holds a reference to the request, so a unit must be destroyed before it. Statements go through
// the request's Query and run under the innermost open savepoint, whichever unit they were sent
// through.
class RequestTransaction::Unit final : public Transaction {
 public:
  Unit(RequestTransaction& request, int depth) : request_(request), depth_(depth) {}

  ~Unit() override {
    // A unit that was not committed only queues its undoing here. The depth drops at once, though
    // the server still has the savepoint until Settle runs.
    if (open_) {
      const std::string name = SavepointName(depth_);
      request_.owed_.push_back("ROLLBACK TO SAVEPOINT " + name);
      // ROLLBACK TO undoes the changes but leaves the savepoint defined, so a release has to
      // follow it.
      request_.owed_.push_back("RELEASE SAVEPOINT " + name);
      --request_.depth_;
    }
  }

  asio::awaitable<Result<QueryResult>> Query(Context ctx, std::string_view sql,
                                             std::span<const Param> params,
                                             Planning planning) override {
    return request_.Query(ctx, sql, params, planning);
  }

  asio::awaitable<Result<void>> Commit(Context ctx) override {
    if (!open_) co_return Fail("sql: transaction has already been committed");
    // Cleared before the wait, so the destructor queues no rollback for this savepoint even when
    // the release fails.
    open_ = false;
    --request_.depth_;
    const std::string release = "RELEASE SAVEPOINT " + SavepointName(depth_);
    // Goes through the request's Query so that the rollback of a nested unit dropped earlier is
    // sent before this release.
    auto released = co_await request_.Query(ctx, release, {}, Planning::PerCall);
    if (!released) co_return std::unexpected(std::move(released.error()));
    co_return Result<void>{};
  }

 private:
  RequestTransaction& request_;
  const int depth_;
  bool open_ = true;
};

RequestTransaction::RequestTransaction(std::unique_ptr<Transaction> inner)
    : inner_(std::move(inner)) {}

RequestTransaction::~RequestTransaction() = default;

// Sends the owed statements oldest first and stops at the first failure, leaving the later ones
// queued.
asio::awaitable<Result<void>> RequestTransaction::Settle(Context ctx) {
  while (!owed_.empty()) {
    // Moved into a local because the inner Query takes a view of the text, which must stay alive
    // across the wait.
    const std::string sql = std::move(owed_.front());
    owed_.erase(owed_.begin());
    auto ran = co_await inner_->Query(ctx, sql, {}, Planning::PerCall);
    if (!ran) co_return std::unexpected(std::move(ran.error()));
  }
  co_return Result<void>{};
}

asio::awaitable<Result<QueryResult>> RequestTransaction::Query(Context ctx, std::string_view sql,
                                                               std::span<const Param> params,
                                                               Planning planning) {
  if (!owed_.empty()) {
    // The text and values are the caller's, alive until this completes.
    if (auto settled = co_await Settle(ctx); !settled) {
      co_return std::unexpected(std::move(settled.error()));
    }
  }
  co_return co_await inner_->Query(ctx, sql, params, planning);
}

asio::awaitable<Result<void>> RequestTransaction::Commit(Context ctx) {
  // Without this, changes of a unit dropped just before the commit would be committed too. If a
  // rollback fails, the inner commit is not attempted.
  if (auto settled = co_await Settle(ctx); !settled) {
    co_return std::unexpected(std::move(settled.error()));
  }
  co_return co_await inner_->Commit(ctx);
}

asio::awaitable<Result<std::unique_ptr<Transaction>>> RequestTransaction::BeginUnit(Context ctx) {
  const int depth = depth_ + 1;
  const std::string save = "SAVEPOINT " + SavepointName(depth);
  auto saved = co_await Query(ctx, save, {}, Planning::PerCall);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // Raised only once the savepoint exists, so a failed SAVEPOINT leaves the count as it was. From
  // 0, the first unit gets depth 1 and kb_unit_1.
  depth_ = depth;
  co_return std::make_unique<Unit>(*this, depth);
}

namespace {

// Passes a session's statements on, unless their context joins a request
// transaction.
class JoiningSession final : public Session {
 public:
  explicit JoiningSession(Session& inner) : inner_(inner) {}

  asio::awaitable<Result<QueryResult>> Query(Context ctx, std::string_view sql,
                                             std::span<const Param> params,
                                             Planning planning) override {
    if (RequestTransaction* joined = ctx.Joined()) return joined->Query(ctx, sql, params, planning);
    return inner_.Query(ctx, sql, params, planning);
  }

 private:
  Session& inner_;
};

class JoiningHandle final : public Handle {
 public:
  explicit JoiningHandle(std::shared_ptr<Handle> inner)
      : inner_(std::move(inner)), searches_(inner_->Searches()) {}

  // Neither is a coroutine of its own: a statement of a request without a
  // joined transaction costs one test more than before, no frame.
  asio::awaitable<Result<QueryResult>> Query(Context ctx, std::string_view sql,
                                             std::span<const Param> params,
                                             Planning planning) override {
    if (RequestTransaction* joined = ctx.Joined()) return joined->Query(ctx, sql, params, planning);
    return inner_->Query(ctx, sql, params, planning);
  }

  asio::awaitable<Result<std::unique_ptr<Transaction>>> Begin(Context ctx) override {
    // A joined context never starts a transaction of its own: the caller gets a savepoint unit
    // behind the same Transaction interface.
    if (RequestTransaction* joined = ctx.Joined()) return joined->BeginUnit(ctx);
    return inner_->Begin(ctx);
  }

  Session& Searches() override { return searches_; }
  void Close() override { inner_->Close(); }
  asio::awaitable<PoolStats> Stats() override { return inner_->Stats(); }

 private:
  // Must stay declared before searches_, whose initializer calls through it, and it keeps alive
  // the handle whose session searches_ refers to.
  std::shared_ptr<Handle> inner_;
  JoiningSession searches_;
};

}  // namespace

// inner must not be null, since the constructor asks it for its search session straight away.
std::shared_ptr<Handle> NewJoiningHandle(std::shared_ptr<Handle> inner) {
  return std::make_shared<JoiningHandle>(std::move(inner));
}

}  // namespace kb::database
