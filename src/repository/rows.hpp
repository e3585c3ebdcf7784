// Reading records out of statement results, shared by the stores: typed
// columns, a described record straight from its columns (records_metadata.hpp gives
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

#include "common/decimal.hpp"
#include "common/error.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/records.hpp"

namespace kb::repository {

// How a column's text is read as T: kColumnKind<T> names the type in
// messages, DecodeColumn(text, out) sets out, or gives false for text that is
// no T and leaves out as it was. Values are decoded straight into their
// destination, so that a text column of every row of a list is copied once.
template <class T>
inline constexpr const char* kColumnKind = nullptr;
template <>
inline constexpr const char* kColumnKind<std::string> = "text";
template <>
inline constexpr const char* kColumnKind<Uuid> = "uuid";
// A base-10 integer of 64 bits; text beyond that range is malformed.
template <>
inline constexpr const char* kColumnKind<std::int64_t> = "integer";
template <>
inline constexpr const char* kColumnKind<Timestamp> = "timestamp";

// Sets out from a parser's answer; false for none.
template <class T>
bool Assign(std::optional<T> value, T& out) {
  if (!value) return false;
  out = *value;
  return true;
}

inline bool DecodeColumn(std::string_view text, std::string& out) {
  out.assign(text);
  return true;
}
inline bool DecodeColumn(std::string_view text, Uuid& out) {
  return Assign(Uuid::Parse(text), out);
}
inline bool DecodeColumn(std::string_view text, std::int64_t& out) {
  return Assign(ParseDecimal(text), out);
}
inline bool DecodeColumn(std::string_view text, Timestamp& out) {
  return Assign(Timestamp::Parse(text), out);
}

// Reads typed values out of one row, by position or by column name (the
// first column of that name); NULL reads only into an optional, as nullopt.
// The first failure is kept and every later read is skipped, so a scan reads
// as a straight list of fields ending in Outcome(), whose error is the bare
// cause (a missing column, a NULL where a value is required, a malformed
// value, named the way the column was asked for) for the caller to wrap. A
// failed read leaves its destination as it was.
class RowReader {
 public:
  RowReader(const database::QueryResult& result, int row)
      : result_(result), row_(row), columns_(result.Columns()) {}

  template <class T>
  void Read(int column, T& out) {
    Decode(column, {}, out);
  }
  template <class T>
  void Read(std::string_view name, T& out) {
    if (failure_) return;
    const int column = Find(name);
    if (column < 0) {
      failure_ = "no column \"" + std::string(name) + "\"";
      return;
    }
    Decode(column, name, out);
  }
  // The raw bytes; empty for NULL.
  std::string_view Raw(int column) const { return result_.Get(row_, column); }

  Result<void> Outcome() &&;

 private:
  template <class T>
  struct Nullable {
    static constexpr bool kIs = false;
    using Value = T;
  };
  template <class T>
  struct Nullable<std::optional<T>> {
    static constexpr bool kIs = true;
    using Value = T;
  };

  // name is empty for a read by position.
  template <class T>
  void Decode(int column, std::string_view name, T& out) {
    using Value = typename Nullable<T>::Value;
    if (failure_) return;
    if (column < 0 || column >= columns_) {
      failure_ = "missing column " + std::to_string(column);
      return;
    }
    const std::string_view raw = Raw(column);
    // Only an empty value can be NULL.
    if (raw.empty() && result_.IsNull(row_, column)) {
      if constexpr (Nullable<T>::kIs) {
        out.reset();
      } else {
        failure_ = Label(column, name) + ": NULL cannot be read as " + kColumnKind<Value>;
      }
      return;
    }
    bool decoded = false;
    if constexpr (Nullable<T>::kIs) {
      Value value{};
      decoded = DecodeColumn(raw, value);
      if (decoded) out = std::move(value);
    } else {
      decoded = DecodeColumn(raw, out);
    }
    if (!decoded) Refuse(Label(column, name), kColumnKind<Value>, raw);
  }

  int Find(std::string_view name) const;
  static std::string Label(int column, std::string_view name);
  void Refuse(const std::string& label, const char* kind, std::string_view raw);

  const database::QueryResult& result_;
  int row_;
  int columns_;  // asked of libpq once a row, not once a value
  std::optional<std::string> failure_;
};

// One value of one row, by position or by name; the bare cause on failure.
template <class T, class Column>
Result<T> ReadColumn(const database::QueryResult& result, int row, Column column) {
  RowReader reader(result, row);
  T value{};
  reader.Read(column, value);
  if (auto outcome = std::move(reader).Outcome(); !outcome) return Fail(std::move(outcome.error()));
  return value;
}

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
