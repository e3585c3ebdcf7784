// The organization store's failures over a database that fails everything:
// beginning registration's unit of work reads as the organization's insert,
// which is its first statement.
#include "repository/organization_repository.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <future>
#include <string>
#include "../await.hpp"

namespace kb::repository {
namespace {

using kb::testing::Await;

// Every statement and every transaction fails with the same cause.
class FailingTransaction final : public database::Transaction {
 public:
  // Each statement below hands cause_ on without moving it, so one object can fail repeatedly with
  // the same cause.
  explicit FailingTransaction(Error cause) : cause_(std::move(cause)) {}
  boost::asio::awaitable<Result<database::QueryResult>> Query(Context, std::string_view,
                                                               std::span<const database::Param>,
                                                               database::Planning) override {
    co_return Fail(cause_);
  }
  boost::asio::awaitable<Result<void>> Commit(Context) override { co_return Fail(cause_); }

 private:
  Error cause_;
};

// Direct statements and Begin both fail here, so the outcome does not depend on which of the two a
// store operation calls first.
class FailingHandle final : public database::Handle {
 public:
  explicit FailingHandle(Error cause) : cause_(std::move(cause)) {}
  boost::asio::awaitable<Result<database::QueryResult>> Query(Context, std::string_view,
                                                               std::span<const database::Param>,
                                                               database::Planning) override {
    co_return Fail(cause_);
  }
  boost::asio::awaitable<Result<std::unique_ptr<database::Transaction>>> Begin(Context) override {
    co_return Fail(cause_);
  }
  // Returning the handle itself makes statements sent through the search session fail with the
  // same cause.
  database::Session& Searches() override { return *this; }
  void Close() override {}
  boost::asio::awaitable<database::PoolStats> Stats() override { co_return database::PoolStats{}; }

 private:
  Error cause_;
};

// Each way of writing an organization, as its caller sees the failure.
struct Step {
  const char* name;
  // The cause is passed along for the step that builds its own failing transaction; the other
  // steps meet it through the store's handle.
  std::function<Result<void>(OrganizationRepository&, const Error&)> run;
};

const Step kSteps[] = {
    {"Begin",
     [](OrganizationRepository& store, const Error&) -> Result<void> {
       auto tx = Await(store.Begin(Context::Background()));
       // Begin yields a transaction rather than void, so only its error is carried over to give
       // all steps one result type.
       if (!tx) return std::unexpected(tx.error());
       return {};
     }},
    {"Create",
     [](OrganizationRepository& store, const Error&) {
       return Await(store.Create(Context::Background(), models::Organization{}));
     }},
    {"Create in a transaction",
     [](OrganizationRepository& store, const Error& cause) {
       // The caller's transaction carries the failure here, so this step covers the overload that
       // takes a transaction.
       FailingTransaction tx(cause);
       return Await(store.Create(Context::Background(), tx, models::Organization{}));
     }},
};

TEST(OrganizationRepository, EveryWriteStepFailsAsTheOrganizationsInsert) {
  // The second cause is a cancellation, so the kind is compared for it as well as for a plain
  // failure.
  const Error causes[] = {Error::Plain("connection refused"), Error::Canceled()};
  for (const Error& cause : causes) {
    auto store = NewOrganizationRepository(std::make_shared<FailingHandle>(cause));
    for (const Step& step : kSteps) {
      SCOPED_TRACE(std::string(step.name) + " failing with " + cause.message);
      const Result<void> done = step.run(*store, cause);
      // This must stop the test on success, because error() may only be called on a result that
      // holds an error.
      ASSERT_FALSE(done);
      // With "connection refused", all three steps must give "failed to create organization:
      // connection refused", Begin included.
      EXPECT_EQ(done.error().message, "failed to create organization: " + cause.message);
      // A departed client stays recognisable through the wrapping.
      EXPECT_EQ(done.error().kind, cause.kind);
    }
  }
}

}  // namespace
}  // namespace kb::repository
