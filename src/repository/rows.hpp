// Reading records out of statement results, shared by the stores: one
// location or one item from a row starting at a given column, the list loop,
// and the rows-affected check of UPDATE and DELETE.
//
// A result is complete in memory once its statement succeeded, so a row
// stream cannot fail after the last row and no store has an "error iterating"
// case to report.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "database/database.hpp"
#include "models/records.hpp"

namespace kb::repository {

// Location columns, in order: id, organization_id, parent_id, name, address,
// type, coordinates, created_at.
inline constexpr int kLocationColumns = 8;
// Item columns, in order: id, organization_id, name, description, category,
// created_at.
inline constexpr int kItemColumns = 6;

// A location whose coordinates are still the raw column bytes (empty for
// NULL); the view points into the result.
struct ScannedLocation {
  models::StorageLocation location;
  std::string_view rawCoordinates;
};

// The eight location columns from `first` on, coordinates left raw. The error
// is the bare cause (a NULL where text is required, a malformed identifier or
// timestamp); callers wrap it in their own scan message.
Result<ScannedLocation> ScanLocation(const database::QueryResult& result, int row, int first);

// Stored coordinates: empty gives an empty object, the JSON null none, an
// object itself; anything else fails with the parser's message (bare).
Result<std::optional<models::JSON>> DecodeCoordinates(std::string_view raw);

// ScanLocation then DecodeCoordinates: a scan failure is wrapped in
// scanFailure, a decoding failure in "failed to unmarshal coordinates".
Result<models::StorageLocation> ReadLocation(const database::QueryResult& result, int row,
                                             int first, std::string_view scanFailure);

// The six item columns from `first` on; a failure is wrapped in scanFailure.
Result<models::Item> ReadItem(const database::QueryResult& result, int row, int first,
                              std::string_view scanFailure);

// Every row through readRow(row) -> Result<Record>, in the order delivered.
// No rows gives the absent list; the first failure discards what was read.
template <class Record, class ReadRow>
Result<models::List<Record>> ReadList(const database::QueryResult& result, ReadRow&& readRow) {
  models::List<Record> list;
  const int rows = result.Rows();
  for (int row = 0; row < rows; ++row) {
    Result<Record> record = readRow(row);
    if (!record) return Fail(std::move(record.error()));
    if (!list) list.emplace().reserve(static_cast<std::size_t>(rows));
    list->push_back(std::move(*record));
  }
  return list;
}

// After an UPDATE or DELETE: "failed to get rows affected: ..." when the count
// is unavailable, notFound when no row changed.
Result<void> RequireRowsAffected(const database::QueryResult& result, std::string_view notFound);

}  // namespace kb::repository
