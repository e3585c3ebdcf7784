// The one sequence of a change guarded by a check of the stored record, for
// every store whose records take If-Match.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "common/error.hpp"
#include "common/uuid.hpp"
#include "logger/logger.hpp"
#include "models/checked_write.hpp"

namespace kb::service {

// Reads the record (read(): Result<Record>), refuses when check fails on it,
// else makes the change (change(seen): Result<Record>, the record written),
// which the store makes only while the row is still as read and otherwise
// answers as not found. A change refused that way came second to another
// one: the record as it is now refuses it, or its absence fails the write.
template <class Record, class Read, class Change>
boost::asio::awaitable<Result<models::CheckedWrite<Record>>> CheckedChange(
    const Read& read, const models::RecordCheck<Record>& check, const Change& change) {
  Result<Record> seen = co_await read();
  if (!seen) co_return Fail(std::move(seen.error()));
  if (!check(*seen)) co_return models::CheckedWrite<Record>{std::move(*seen), true};
  Result<Record> made = co_await change(*seen);
  if (made) co_return models::CheckedWrite<Record>{std::move(*made), false};
  if (made.error().kind != ErrorKind::NotFound) co_return Fail(std::move(made.error()));
  Result<Record> now = co_await read();
  if (!now) co_return Fail(std::move(now.error()));
  co_return models::CheckedWrite<Record>{std::move(*now), true};
}

// A guarded change that found the row changed since it was read is a
// refusal CheckedChange tells, not a failure to log; any other is logged as
// "<message><cause>".
inline Error LoggedUnlessRaced(logger::Logger& log, Error failure, std::string_view message) {
  if (failure.kind != ErrorKind::NotFound) log.Error(message, failure);
  return failure;
}

// The success line of a checked change, or the refusal's.
template <class Record>
void LogChecked(logger::Logger& log, const models::CheckedWrite<Record>& written,
                std::string_view done, std::string_view refused, Uuid id) {
  log.Info(written.refused ? refused : done, id);
}

}  // namespace kb::service
