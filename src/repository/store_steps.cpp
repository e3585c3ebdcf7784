// Statement steps shared by the stores.
#include "repository/store_steps.hpp"

namespace kb::repository {

// The arguments are taken by value and live in the coroutine's frame until the query is done. The
// statement and the failure text are only views, so the caller must keep both alive while it
// awaits.
boost::asio::awaitable<Result<database::QueryResult>> RunStatement(
    database::Session& db, Context ctx, std::string_view sql, Arguments args,
    std::string_view failure, database::Planning planning) {
  auto result = co_await db.Query(ctx, sql, args.Params(), planning);
  if (!result) co_return Fail(Wrap(failure, result.error()));
  co_return std::move(*result);
}

boost::asio::awaitable<Result<void>> Execute(database::Session& db, Context ctx,
                                             std::string_view sql, Arguments args,
                                             std::string_view failure) {
  auto result = co_await RunStatement(db, ctx, sql, std::move(args), failure);
  // RunStatement has already put the failure text before the cause, so the error goes on as it is;
  // wrapping it here would repeat the prefix.
  if (!result) co_return Fail(std::move(result.error()));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> ChangeOneRow(database::Session& db, Context ctx,
                                                  std::string_view sql, Arguments args,
                                                  std::string_view failure,
                                                  std::string_view notFound) {
  auto result = co_await RunStatement(db, ctx, sql, std::move(args), failure);
  if (!result) co_return Fail(std::move(result.error()));
  // An UPDATE or DELETE that matches nothing still succeeds as a statement, so the row count has
  // to be checked separately.
  co_return RequireRowsAffected(*result, notFound);
}

}  // namespace kb::repository
