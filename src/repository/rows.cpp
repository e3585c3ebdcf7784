// Row readers shared by the stores; records are read by their descriptors,
// and each record's reader is compiled here once.
#include "repository/rows.hpp"

#include <boost/describe/members.hpp>
#include <type_traits>
#include <vector>

#include "json/free_form.hpp"
#include "models/records_metadata.hpp"

namespace kb::repository {

// Turns result rows into records by walking each record's descriptor, with one running column
// index deciding which column feeds which member. ReadRecord delegates to ReadRecordInto, which
// reads the typed columns through a RowReader, asks Outcome once for the first failure, and only
// then decodes the free-form members set aside on the way. Outcome moves the failure out, so it is
// the last call on a reader. A SELECT must therefore list its columns in descriptor order, as
// nothing here matches them by name.
Result<void> RowReader::Outcome() && {
  if (failure_) return Fail(std::move(*failure_));
  return {};
}

// Gives -1 for an unknown name, which the read by name turns into its "no column" failure.
int RowReader::Find(std::string_view name) const {
  for (int column = 0; column < columns_; ++column) {
    if (result_.ColumnName(column) == name) return column;
  }
  return -1;
}

// Names the column as the caller asked for it: column 3 by position, column "id" by name.
std::string RowReader::Label(int column, std::string_view name) {
  if (name.empty()) return "column " + std::to_string(column);
  std::string label = "column \"";
  label.append(name).append("\"");
  return label;
}

// Builds messages such as: column 2: invalid integer "abc". It overwrites failure_
// unconditionally, so it may be called only while no failure is held, as Decode ensures by
// returning early.
void RowReader::Refuse(const std::string& label, const char* kind, std::string_view raw) {
  std::string message = label;
  message.append(": invalid ").append(kind).append(" \"").append(raw).append("\"");
  failure_ = std::move(message);
}

Result<std::optional<models::JSON>> DecodeFreeForm(std::string_view raw) {
  // An engaged optional holding an empty object, distinct from the nullopt that JSON null gives.
  // Raw text is empty for NULL too, so both cases end here.
  if (raw.empty()) return std::optional<models::JSON>(models::JSON{});
  return json::DecodeOptionalObject(raw);
}

Result<void> RequireRowsAffected(const database::QueryResult& result, std::string_view notFound) {
  auto affected = result.RowsAffected();
  if (!affected) return Fail(Wrap("failed to get rows affected", affected.error()));
  if (*affected == 0) return Fail(Error::NotFound(std::string(notFound)));
  return {};
}

namespace {

template <class T>
inline constexpr bool kDescribed = boost::describe::has_describe_members<T>::value;

// A free-form member whose column is decoded once every column has been read.
struct FreeForm {
  // Points into the record being filled, while raw views the result's bytes; both must stay in
  // place until the decoding loop has run.
  std::optional<models::JSON>* member;
  std::string_view raw;
  std::string_view name;
};

// The column index is shared by reference with the nested calls: a described member of three
// columns starting at 5 leaves the next member at 8. It advances even after a failed read, when
// the remaining reads do nothing.
template <class Record>
void ReadColumns(RowReader& reader, int& column, Record& record, std::vector<FreeForm>& later) {
  models::ForEachField<Record>([&](auto field) {
    using D = decltype(field);
    auto& member = record.*D::pointer;
    using T = std::remove_cvref_t<decltype(member)>;
    if constexpr (kDescribed<T>) {
      ReadColumns(reader, column, member, later);
    } else if constexpr (std::is_same_v<T, std::optional<models::JSON>>) {
      later.push_back(FreeForm{&member, reader.Raw(column), models::kColumnOf<D>});
      ++column;
    } else {
      reader.Read(column, member);
      ++column;
    }
  });
}

}  // namespace

// Must count exactly as ReadColumns advances: four plain members and a described one of three
// columns give 7. A free-form member counts as one.
template <class Record>
int ColumnCount() {
  int count = 0;
  models::ForEachField<Record>([&](auto field) {
    using D = decltype(field);
    using T = std::remove_cvref_t<decltype(std::declval<Record&>().*D::pointer)>;
    if constexpr (kDescribed<T>) {
      count += ColumnCount<T>();
    } else {
      ++count;
    }
  });
  return count;
}

template <class Record>
Result<Record> ReadRecord(const database::QueryResult& result, int row, int first,
                          std::string_view scanFailure) {
  Record record;
  if (auto read = ReadRecordInto(result, row, first, record, scanFailure); !read) {
    return Fail(std::move(read.error()));
  }
  return record;
}

template <class Record>
Result<void> ReadRecordInto(const database::QueryResult& result, int row, int first, Record& record,
                            std::string_view scanFailure) {
  RowReader reader(result, row);
  std::vector<FreeForm> later;
  int column = first;
  ReadColumns(reader, column, record, later);
  if (auto outcome = std::move(reader).Outcome(); !outcome) {
    return Fail(Wrap(scanFailure, outcome.error()));
  }
  // Reached only when the columns read cleanly, so a malformed column is reported ahead of bad
  // JSON, even if the JSON stands earlier in the row.
  for (const FreeForm& form : later) {
    auto decoded = DecodeFreeForm(form.raw);
    if (!decoded) {
      return Fail(Wrap("failed to unmarshal " + std::string(form.name), decoded.error()));
    }
    *form.member = std::move(*decoded);
  }
  return {};
}

#define KB_RECORD_READER(Record)                                                                \
  template int ColumnCount<Record>();                                                           \
  template Result<Record> ReadRecord<Record>(const database::QueryResult&, int, int,            \
                                             std::string_view);                                 \
  template Result<void> ReadRecordInto<Record>(const database::QueryResult&, int, int, Record&, \
                                               std::string_view);

// The templates are defined in this source file, so a record read by another one needs its line
// here, or the program fails to link.
KB_RECORD_READER(models::Organization)
KB_RECORD_READER(models::User)
KB_RECORD_READER(models::StorageLocation)
KB_RECORD_READER(models::Item)
KB_RECORD_READER(models::ItemPlacement)
KB_RECORD_READER(models::ItemWithLocation)
KB_RECORD_READER(models::StockMovement)
KB_RECORD_READER(models::Member)
KB_RECORD_READER(models::Invitation)
KB_RECORD_READER(models::ApiKey)

#undef KB_RECORD_READER

}  // namespace kb::repository
