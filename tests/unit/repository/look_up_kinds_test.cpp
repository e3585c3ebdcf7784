// Every store's look-up by key tells a missing row from a failing database:
// no row gives ErrorKind::NotFound with the store's own text, a failing
// statement the wrapped cause with the cause's kind (an outage stays one).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "repository/item_repository.hpp"
#include "repository/location_repository.hpp"
#include "repository/operations_repository.hpp"
#include "repository/organization_repository.hpp"
#include "repository/user_repository.hpp"
#include "../await.hpp"

namespace kb::repository {
namespace {

using kb::testing::Await;

// Answers every statement with no rows, or fails it with `failure`.
class FixedHandle final : public database::Handle {
 public:
  // With nullopt each statement succeeds and finds no rows; with an error each statement fails
  // with it.
  explicit FixedHandle(std::optional<Error> failure) : failure_(std::move(failure)) {}
  boost::asio::awaitable<Result<database::QueryResult>> Query(Context, std::string_view,
                                                              std::span<const database::Param>,
                                                              database::Planning) override {
    // The stored error is passed on without being moved from, so a second statement on the same
    // handle fails in the same way.
    if (failure_) co_return Fail(*failure_);
    co_return database::QueryResult{};
  }
  // A look-up that opened a transaction would get this text instead of the expected one and fail
  // its test.
  boost::asio::awaitable<Result<std::unique_ptr<database::Transaction>>> Begin(Context) override {
    co_return Fail("no transactions here");
  }
  // A store that reads through the search session meets the same fixed answer.
  database::Session& Searches() override { return *this; }
  void Close() override {}
  boost::asio::awaitable<database::PoolStats> Stats() override { co_return database::PoolStats{}; }

 private:
  std::optional<Error> failure_;
};

// One row per look-up, with both texts it must give. The function takes the handle, so each run
// builds its store on the handle under test.
struct LookUp {
  const char* name;
  std::string notFound;  // the store's text for no row
  std::string failure;   // the action a failing statement is wrapped in
  std::function<Result<void>(std::shared_ptr<database::Handle>)> run;
};

// Drops the found record and keeps the error, so look-ups of different record types fit the one
// signature of LookUp::run.
template <class T>
Result<void> Outcome(Result<T> found) {
  if (!found) return std::unexpected(std::move(found.error()));
  return {};
}

// One id serves as organization and as row, since the handle ignores its parameters.
const Uuid kID = Uuid::NewV4();
const Context kCtx = Context::Background();

// Both tests walk this table, so a look-up added here is checked for a missing row and for a
// failing statement. Each store is a temporary that lives until the end of its full expression,
// and so until Await has returned.
const LookUp kLookUps[] = {
    {"item", "item not found", "failed to get item",
     [](auto db) { return Outcome(Await(NewItemRepository(db)->GetByID(kCtx, kID, kID))); }},
    {"location", "storage location not found", "failed to get storage location",
     [](auto db) { return Outcome(Await(NewLocationRepository(db)->GetByID(kCtx, kID, kID))); }},
    {"placement", "item placement not found", "failed to get item placement",
     [](auto db) { return Outcome(Await(NewOperationsRepository(db)->GetByID(kCtx, kID, kID))); }},
    {"user by id", "user not found", "failed to get user",
     [](auto db) { return Outcome(Await(NewUserRepository(db)->GetByID(kCtx, kID))); }},
    {"user by e-mail", "user not found", "failed to get user",
     [](auto db) {
       return Outcome(Await(NewUserRepository(db)->GetByEmail(kCtx, "a@example.com")));
     }},
    {"organization", "organization not found", "failed to get organization",
     [](auto db) { return Outcome(Await(NewOrganizationRepository(db)->GetByID(kCtx, kID))); }},
};

TEST(LookUpKinds, NoRowIsNotFound) {
  for (const LookUp& look : kLookUps) {
    SCOPED_TRACE(look.name);
    const Result<void> found = look.run(std::make_shared<FixedHandle>(std::nullopt));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(found.error().message, look.notFound);
  }
}

TEST(LookUpKinds, AFailingStatementKeepsItsKind) {
  // Two causes built in different ways show that the kind is carried over from the cause and not
  // fixed by the store.
  const Error causes[] = {Error::Unavailable("server closed the connection unexpectedly"),
                          Error::Plain("relation does not exist")};
  for (const Error& cause : causes) {
    for (const LookUp& look : kLookUps) {
      // The trace names look-up and cause, since the checks below run for each pair of them.
      SCOPED_TRACE(std::string(look.name) + " failing with " + cause.message);
      const Result<void> found = look.run(std::make_shared<FixedHandle>(cause));
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().kind, cause.kind);
      // The action comes first and the cause's text is kept, as in "failed to get item: relation
      // does not exist".
      EXPECT_EQ(found.error().message, look.failure + ": " + cause.message);
    }
  }
}

}  // namespace
}  // namespace kb::repository
