// The request transaction: every statement of a joining context goes to it,
// whichever store sends it, and a store's own unit of work becomes a
// savepoint inside it.
#include "database/request_transaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../await.hpp"

namespace kb::database {
namespace {

using Log = std::vector<std::string>;

// Notes each statement it is given under its own name.
class Recording final : public Transaction {
 public:
  // The log is held by reference and shared by every recorder of a test, so it must outlive them;
  // the one sequence shows order across sessions as well as who got each statement.
  Recording(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
  boost::asio::awaitable<Result<QueryResult>> Query(Context, std::string_view sql,
                                                    std::span<const Param>, Planning) override {
    log_.push_back(name_ + ": " + std::string(sql));
    co_return QueryResult{};
  }
  boost::asio::awaitable<Result<void>> Commit(Context) override {
    log_.push_back(name_ + ": COMMIT");
    co_return Result<void>{};
  }

 private:
  Log& log_;
  std::string name_;
};

// Stands in for the pool and marks the way a statement took: "pool" for the handle itself,
// "searches" for its search session, "own" for a transaction it began. A statement that slips past
// the request's transaction therefore shows up under one of these prefixes instead of "request".
class RecordingHandle final : public Handle {
 public:
  explicit RecordingHandle(Log& log) : log_(log), searches_(log, "searches") {}
  boost::asio::awaitable<Result<QueryResult>> Query(Context, std::string_view sql,
                                                    std::span<const Param>, Planning) override {
    log_.push_back("pool: " + std::string(sql));
    co_return QueryResult{};
  }
  boost::asio::awaitable<Result<std::unique_ptr<Transaction>>> Begin(Context) override {
    log_.push_back("pool: BEGIN");
    co_return std::make_unique<Recording>(log_, "own");
  }
  Session& Searches() override { return searches_; }
  void Close() override {}
  boost::asio::awaitable<PoolStats> Stats() override { co_return PoolStats{}; }

 private:
  Log& log_;
  Recording searches_;
};

// Sends one statement by each route a store has: the handle, its search session, a unit of work,
// then the handle again once the unit is over.
boost::asio::awaitable<void> StoreWork(Handle& db, Context ctx, bool commitUnit) {
  co_await db.Query(ctx, "INSERT a", {});
  co_await db.Searches().Query(ctx, "SELECT b", {});
  {
    // The inner scope destroys the unit before "INSERT d". A destructor cannot await a statement,
    // so what a dropped unit still owes the server can only show in the log later, ahead of that
    // insert.
    auto unit = co_await db.Begin(ctx);
    EXPECT_TRUE(unit.has_value());
    co_await (*unit)->Query(ctx, "INSERT c", {});
    if (commitUnit) co_await (*unit)->Commit(ctx);
  }
  co_await db.Query(ctx, "INSERT d", {});
}

// With nothing joined, the wrapping handle must pass each call to the same place in the inner one,
// a real BEGIN and COMMIT included.
TEST(RequestTransactionTest, AContextWithoutOneRunsAsBefore) {
  Log log;
  auto db = NewJoiningHandle(std::make_shared<RecordingHandle>(log));
  testing::Await(StoreWork(*db, Context{}, true));
  EXPECT_EQ(log, (Log{"pool: INSERT a", "searches: SELECT b", "pool: BEGIN", "own: INSERT c",
                      "own: COMMIT", "pool: INSERT d"}));
}

TEST(RequestTransactionTest, EveryStatementOfAJoiningContextRunsInIt) {
  struct Case {
    bool commitUnit;
    Log unitEnd;
  };
  const Case cases[] = {
      {true, {"request: RELEASE SAVEPOINT kb_unit_1"}},
      // A unit dropped uncommitted is undone before the next statement.
      {false, {"request: ROLLBACK TO SAVEPOINT kb_unit_1", "request: RELEASE SAVEPOINT kb_unit_1"}},
  };
  for (const Case& c : cases) {
    Log log;
    auto db = NewJoiningHandle(std::make_shared<RecordingHandle>(log));
    RequestTransaction request(std::make_unique<Recording>(log, "request"));
    // The context carries the address of the request, so the request has to outlive every use of
    // it.
    const Context joined = Context{}.Joining(&request);
    testing::Await(StoreWork(*db, joined, c.commitUnit));
    testing::Await(request.Commit(joined));
    // The search goes to "request" too, not to "searches", and no "pool: BEGIN" appears: the unit
    // is a savepoint. Each case has its own request, and both expect the number 1.
    Log expected{"request: INSERT a", "request: SELECT b", "request: SAVEPOINT kb_unit_1",
                 "request: INSERT c"};
    expected.insert(expected.end(), c.unitEnd.begin(), c.unitEnd.end());
    expected.insert(expected.end(), {"request: INSERT d", "request: COMMIT"});
    EXPECT_EQ(log, expected) << "unit committed: " << c.commitUnit;
  }
}

TEST(RequestTransactionTest, APartOfTheRequestJoinsToo) {
  // No statement is sent here, only addresses are compared, so no inner transaction is needed.
  RequestTransaction request(nullptr);
  const Context joined = Context{}.Joining(&request);
  boost::asio::cancellation_signal signal;
  EXPECT_EQ(joined.Part(signal.slot()).Joined(), &request);
  EXPECT_EQ(Context{}.Joined(), nullptr);
}

}  // namespace
}  // namespace kb::database
