// Reading records out of statement results, shared by the stores: a
// described record straight from its columns (records_metadata.hpp gives
// the members and their order), the list loop, and the rows-affected check
// of UPDATE and DELETE.
//
// A result is complete in memory once its statement succeeded, so a row
// stream cannot fail after the last row and no store has an "error iterating"
// case to report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "database/row.hpp"
#include "models/records.hpp"

namespace kb::repository {

// Reads typed values out of one row by position. The first failure is kept
// and every later read is skipped, so a scan reads as a straight list of
// fields ending in Outcome(), whose error is the bare cause (a missing
// column, a NULL where a value is required, a malformed value) for the caller
// to wrap.
class RowReader {
 public:
  RowReader(const database::QueryResult& result, int row) : row_(result, row) {}

  // Any type database::Row reads; an optional is left unset for NULL.
  template <class T>
  void Read(int column, T& out) {
    if (failure_) return;
    if (auto read = row_.Read(column, out); !read) failure_ = std::move(read.error().message);
  }
  // The raw bytes; empty for NULL.
  std::string_view Raw(int column) const { return row_.Raw(column); }

  Result<void> Outcome() &&;

 private:
  database::Row row_;
  std::optional<std::string> failure_;
};

// The records read here are the stored records and the search's match
// (ItemWithLocation); their readers are compiled once, in rows.cpp, so the
// stores need neither the descriptors nor Boost.Describe.

// The number of columns a record takes: one per described member, a member
// that is itself a described record taking all of its own.
template <class Record>
int ColumnCount();

// Record from the columns `first` on, one per described member in descriptor
// order (a described member's own columns in its place). A failing column is
// wrapped in scanFailure; a free-form member that is no object fails with
// "failed to unmarshal <column>: <cause>", checked after every column.
template <class Record>
Result<Record> ReadRecord(const database::QueryResult& result, int row, int first,
                          std::string_view scanFailure);

// The same into a default-constructed record in its final place (a list's
// element), so that its members are not moved again; on failure the record
// holds part of the row.
template <class Record>
Result<void> ReadRecordInto(const database::QueryResult& result, int row, int first, Record& record,
                            std::string_view scanFailure);

// A stored free-form object: NULL or the empty text give an empty object, the
// JSON null none, an object itself; anything else fails with the parser's
// message (bare).
Result<std::optional<models::JSON>> DecodeFreeForm(std::string_view raw);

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

// Every row as a Record from its first column on; a failure is wrapped in
// scanFailure.
template <class Record>
Result<models::List<Record>> ReadRecords(const database::QueryResult& result,
                                         std::string_view scanFailure) {
  models::List<Record> list;
  const int rows = result.Rows();
  if (rows == 0) return list;
  list.emplace(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    auto read =
        ReadRecordInto<Record>(result, row, 0, (*list)[static_cast<std::size_t>(row)], scanFailure);
    if (!read) return Fail(std::move(read.error()));
  }
  return list;
}

// After an UPDATE or DELETE: "failed to get rows affected: ..." when the count
// is unavailable, notFound (ErrorKind::NotFound) when no row changed.
Result<void> RequireRowsAffected(const database::QueryResult& result, std::string_view notFound);

}  // namespace kb::repository
