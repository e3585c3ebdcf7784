// A statement whose request was cancelled before it started (its client
// left while nothing waited on the slot) is not sent, on any path a statement
// takes. Runs only when KB_TEST_PGPORT names the port of a server on
// 127.0.0.1 that lets the user kelmo_user into the database kelmo_brel
// without a password.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../test_server.hpp"
#include "common/cancel_source.hpp"
#include "database/connect.hpp"

namespace kb::database {
namespace {

namespace asio = boost::asio;

// How a step ended: nothing for success, else the kind of its error.
using Outcome = std::optional<ErrorKind>;

template <class T>
Outcome OutcomeOf(const Result<T>& result) {
  return result ? Outcome() : Outcome(result.error().kind);
}

// Every step is tried with a context whose client left before it; the
// transaction itself is opened and written in the background context, so
// only its later statement and its COMMIT meet the departure.
asio::awaitable<std::map<std::string, Outcome>> StepsAfterTheClientLeft(Handle& db) {
  CancelSource request;  // emitted and read here, on the I/O thread, as in a request
  request.Emit(asio::cancellation_type::terminal);
  const Context left = request.MakeContext();
  std::map<std::string, Outcome> outcomes;
  outcomes["query"] = OutcomeOf(co_await db.Query(left, "INSERT INTO kept VALUES ('query')", {}));
  outcomes["search"] = OutcomeOf(co_await db.Searches().Query(left, "SELECT 'search'", {}));
  outcomes["begin"] = OutcomeOf(co_await db.Begin(left));

  auto tx = co_await db.Begin(Context::Background());
  outcomes["open"] = OutcomeOf(tx);
  if (!tx) co_return outcomes;
  outcomes["write"] = OutcomeOf(
      co_await (*tx)->Query(Context::Background(), "INSERT INTO kept VALUES ('written')", {}));
  outcomes["late write"] =
      OutcomeOf(co_await (*tx)->Query(left, "INSERT INTO kept VALUES ('late')", {}));
  outcomes["commit"] = OutcomeOf(co_await (*tx)->Commit(left));
  co_return outcomes;
}

class CancelledContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string port = testing::TestServerPort();
    if (port.empty()) GTEST_SKIP() << "KB_TEST_PGPORT is not set";
    runtime_ = std::make_unique<Runtime>(1, 2);
    runtime_->Start();
    config::DatabaseConfig settings = testing::TestServerSettings(port);
    // One connection, so the temporary table is seen by every statement.
    settings.MaxConns = 1;
    auto handle = Connect(settings, *runtime_);
    ASSERT_TRUE(handle) << handle.error().message;
    db_ = *handle;
  }

  void TearDown() override {
    if (runtime_ == nullptr) return;
    runtime_->Release();
    runtime_->Join();
    db_.reset();
    runtime_.reset();
  }

  template <class T>
  T Run(asio::awaitable<T> work) {
    return asio::co_spawn(runtime_->Io(0), std::move(work), asio::use_future).get();
  }

  // A statement run in the background context: its first value, or why it
  // has none.
  std::string Value(std::string sql) {
    auto run = [](Handle& db, std::string sql) -> asio::awaitable<Result<QueryResult>> {
      co_return co_await db.Query(Context::Background(), sql, {});
    };
    auto result = Run(run(*db_, std::move(sql)));
    if (!result) return "error: " + result.error().message;
    if (result->Rows() == 0 || result->Columns() == 0) return "no value";
    return std::string(result->Get(0, 0));
  }

  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<Handle> db_;
};

TEST_F(CancelledContextTest, NoStatementIsSentForAClientThatHasLeft) {
  ASSERT_EQ(Value("CREATE TEMP TABLE kept (tag text)"), "no value");
  const auto outcomes = Run(StepsAfterTheClientLeft(*db_));
  const std::map<std::string, Outcome> expected = {
      {"query", ErrorKind::Canceled},  {"search", ErrorKind::Canceled},
      {"begin", ErrorKind::Canceled},  {"open", std::nullopt},
      {"write", std::nullopt},         {"late write", ErrorKind::Canceled},
      {"commit", ErrorKind::Canceled},
  };
  EXPECT_EQ(outcomes, expected);
  // Nothing reached the table: the autocommit insert never left, and the
  // transaction was rolled back uncommitted. The connection goes on serving.
  EXPECT_EQ(Value("SELECT count(*) FROM kept"), "0");
}

}  // namespace
}  // namespace kb::database
