// The steps every store takes around a statement: run it with its typed
// arguments, wrapping a failure in the store's own message; check that an
// UPDATE or DELETE changed a row; read the one row of a look-up.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "common/context.hpp"
#include "common/error.hpp"
#include "repository/arguments.hpp"
#include "database/handle.hpp"
#include "repository/rows.hpp"

namespace kb::repository {

// The ILIKE pattern of a "contains" filter: the text between two %. Its own
// % and _ stay wildcards, as the searches have always read them.
inline std::string ContainsPattern(std::string_view text) {
  std::string pattern;
  pattern.reserve(text.size() + 2);
  pattern.append("%").append(text).append("%");
  return pattern;
}

// Runs one statement, on the shared handle or inside a transaction; a failure
// reads "<failure>: <cause>".
boost::asio::awaitable<Result<database::QueryResult>> RunStatement(
    database::Session& db, Context ctx, std::string_view sql, Arguments args,
    std::string_view failure, database::Planning planning = database::Planning::Reuse);

// Runs a statement whose rows are not read (an INSERT).
boost::asio::awaitable<Result<void>> Execute(database::Session& db, Context ctx,
                                             std::string_view sql, Arguments args,
                                             std::string_view failure);

// Runs an UPDATE or DELETE: "<failure>: <cause>", "failed to get rows
// affected: <cause>", or notFound (ErrorKind::NotFound) when no row changed.
boost::asio::awaitable<Result<void>> ChangeOneRow(database::Session& db, Context ctx,
                                                  std::string_view sql, Arguments args,
                                                  std::string_view failure,
                                                  std::string_view notFound);

// Runs a single-row look-up of a Record: "<failure>: <cause>" when the
// statement fails, notFound (ErrorKind::NotFound) when no row matches,
// otherwise the first row read as Record (a failing column wrapped in failure
// too).
template <class Record>
boost::asio::awaitable<Result<Record>> GetOneRecord(database::Session& db, Context ctx,
                                                    std::string_view sql, Arguments args,
                                                    std::string_view failure,
                                                    std::string_view notFound) {
  auto result = co_await RunStatement(db, ctx, sql, std::move(args), failure);
  if (!result) co_return Fail(std::move(result.error()));
  if (result->Rows() == 0) co_return Fail(Error::NotFound(std::string(notFound)));
  co_return ReadRecord<Record>(*result, 0, 0, failure);
}

// Runs a list statement and reads every row as a Record: "<queryFailure>:
// <cause>" when the statement fails, "<scanFailure>: <cause>" for a row.
template <class Record>
boost::asio::awaitable<Result<models::List<Record>>> GetRecords(database::Session& db, Context ctx,
                                                                std::string_view sql,
                                                                Arguments args,
                                                                std::string_view queryFailure,
                                                                std::string_view scanFailure) {
  auto result = co_await RunStatement(db, ctx, sql, std::move(args), queryFailure);
  if (!result) co_return Fail(std::move(result.error()));
  co_return ReadRecords<Record>(*result, scanFailure);
}

}  // namespace kb::repository
