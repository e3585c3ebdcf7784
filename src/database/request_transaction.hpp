// The one transaction every statement of a request runs on when the request
// must be atomic as a whole (a write under an idempotency key, whose stored
// answer has to be committed with its change). Stores never see it: a
// context joining it (Context::Joining) makes the joining handle send every
// statement here, and a store's own Begin opens a savepoint inside it, so a
// unit of work keeps its all-or-nothing within the request.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "database/handle.hpp"

namespace kb::database {

class RequestTransaction final : public Transaction {
 public:
  explicit RequestTransaction(std::unique_ptr<Transaction> inner);
  ~RequestTransaction() override;

  boost::asio::awaitable<Result<QueryResult>> Query(Context ctx, std::string_view sql,
                                                    std::span<const Param> params,
                                                    Planning planning) override;
  // Commits the whole request. Errors as for Transaction::Commit.
  boost::asio::awaitable<Result<void>> Commit(Context ctx) override;

  // A unit of work inside the request, on a savepoint: its Commit releases
  // the savepoint, destroying it uncommitted rolls back to it. Errors: the
  // server's SAVEPOINT failure.
  boost::asio::awaitable<Result<std::unique_ptr<Transaction>>> BeginUnit(Context ctx);

 private:
  class Unit;

  // Runs the rollbacks of units dropped since the last statement, before it.
  boost::asio::awaitable<Result<void>> Settle(Context ctx);

  std::unique_ptr<Transaction> inner_;
  // Statements owed by units destroyed uncommitted (a destructor cannot wait
  // for them), sent ahead of the next statement of the request.
  std::vector<std::string> owed_;
  int depth_ = 0;  // units open
};

// The handle the stores are given: inner's statements and transactions,
// except for a context that joins a request transaction, whose statements
// (searches' included) all go to that transaction.
std::shared_ptr<Handle> NewJoiningHandle(std::shared_ptr<Handle> inner);

}  // namespace kb::database
