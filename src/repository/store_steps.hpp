// The steps every store takes around a statement: bind identifiers as text,
// run the statement wrapping a failure in the store's own message, check
// that an UPDATE or DELETE changed a row, read the one row of a look-up.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "repository/rows.hpp"

namespace kb::repository {

// A view of an identifier's canonical text kept in a local Uuid::Text.
inline std::string_view IdParam(const Uuid::Text& text) { return {text.data(), text.size()}; }

// Room for the decimal text of any 64-bit integer.
using IntegerText = std::array<char, 24>;

// A view of value's decimal text, written into a local IntegerText.
inline std::string_view IntegerParam(IntegerText& buffer, std::int64_t value) {
  auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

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
    database::Session& db, Context ctx, std::string_view sql,
    std::span<const database::Param> params, std::string_view failure,
    database::Planning planning = database::Planning::Reuse);

// Runs an UPDATE or DELETE: "<failure>: <cause>", "failed to get rows
// affected: <cause>", or notFound when no row changed.
boost::asio::awaitable<Result<void>> ChangeOneRow(database::Session& db, Context ctx,
                                                  std::string_view sql,
                                                  std::span<const database::Param> params,
                                                  std::string_view failure,
                                                  std::string_view notFound);

// Runs a single-row look-up: "<failure>: <cause>" when the statement fails,
// notFound when no row matches, otherwise read(result) on the first row.
template <class Read>
auto GetOneRow(database::Session& db, Context ctx, std::string_view sql,
               std::span<const database::Param> params, std::string_view failure,
               std::string_view notFound, Read read)
    -> boost::asio::awaitable<decltype(read(std::declval<const database::QueryResult&>()))> {
  auto result = co_await RunStatement(db, ctx, sql, params, failure);
  if (!result) co_return Fail(std::move(result.error()));
  if (result->Rows() == 0) co_return Fail(std::string(notFound));
  co_return read(*result);
}

}  // namespace kb::repository
