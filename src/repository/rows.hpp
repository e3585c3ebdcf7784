// Reading records out of statement results, shared by the stores: typed
// column values, one location or one item from a row starting at a given
// column (read by their descriptors), the list loop, and the rows-affected
// check of UPDATE and DELETE.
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
#include "models/records_metadata.hpp"

namespace kb::repository {

// Reads typed values out of one row. The first failure is kept and every later
// read is skipped, so a scan reads as a straight list of fields ending in
// Outcome(), whose error is the bare cause (a missing column, a NULL where a
// value is required, a malformed value) for the caller to wrap.
class RowReader {
 public:
  RowReader(const database::QueryResult& result, int row) : result_(result), row_(row) {}

  void Text(int column, std::string& out);
  void Id(int column, Uuid& out);
  // NULL leaves out unset.
  void OptionalId(int column, std::optional<Uuid>& out);
  // A base-10 integer of 64 bits.
  void Integer(int column, std::int64_t& out);
  void Time(int column, Timestamp& out);
  // The raw bytes; empty for NULL.
  std::string_view Raw(int column) const { return result_.Get(row_, column); }

  Result<void> Outcome() &&;

 private:
  bool Present(int column, const char* kind);
  void Invalid(int column, const char* kind);

  const database::QueryResult& result_;
  int row_;
  std::optional<std::string> failure_;
};

// A record's columns are its described members, in descriptor order, one
// column each (records_metadata.hpp): for a location id, organization_id,
// parent_id, name, address, type, coordinates, created_at; for an item id,
// organization_id, name, description, category, created_at.
template <class Record>
inline constexpr int kColumnsOf =
    static_cast<int>(boost::mp11::mp_size<models::Fields<Record>>::value);
inline constexpr int kLocationColumns = kColumnsOf<models::StorageLocation>;
inline constexpr int kItemColumns = kColumnsOf<models::Item>;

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
