// Row readers shared by the stores; records are read by their descriptors.
#include "repository/rows.hpp"

#include <string>
#include <type_traits>

#include "common/decimal.hpp"
#include "json/free_form.hpp"

namespace kb::repository {

void RowReader::Text(int column, std::string& out) {
  if (!Present(column, "text")) return;
  out.assign(result_.Get(row_, column));
}

void RowReader::Id(int column, Uuid& out) {
  if (!Present(column, "uuid")) return;
  if (auto id = Uuid::Parse(result_.Get(row_, column))) {
    out = *id;
  } else {
    Invalid(column, "uuid");
  }
}

void RowReader::OptionalId(int column, std::optional<Uuid>& out) {
  if (failure_ || result_.IsNull(row_, column)) return;
  Uuid id;
  Id(column, id);
  if (!failure_) out = id;
}

void RowReader::Integer(int column, std::int64_t& out) {
  if (!Present(column, "integer")) return;
  if (auto value = ParseDecimal(result_.Get(row_, column))) {
    out = *value;
  } else {
    Invalid(column, "integer");
  }
}

void RowReader::Time(int column, Timestamp& out) {
  if (!Present(column, "timestamp")) return;
  if (auto at = Timestamp::Parse(result_.Get(row_, column))) {
    out = *at;
  } else {
    Invalid(column, "timestamp");
  }
}

Result<void> RowReader::Outcome() && {
  if (failure_) return Fail(std::move(*failure_));
  return {};
}

bool RowReader::Present(int column, const char* kind) {
  if (failure_) return false;
  if (column >= result_.Columns()) {
    failure_ = "missing column " + std::to_string(column);
    return false;
  }
  if (result_.IsNull(row_, column)) {
    failure_ = "column " + std::to_string(column) + ": NULL cannot be read as " + kind;
    return false;
  }
  return true;
}

void RowReader::Invalid(int column, const char* kind) {
  failure_ = "column " + std::to_string(column) + ": invalid " + kind + " \"" +
             std::string(result_.Get(row_, column)) + "\"";
}

namespace {

// Reads the described members of record from the columns `first` on, one
// column per member in descriptor order, each by its type. A free-form
// object is left to the caller, who decodes its raw column by its own rules
// (DecodeCoordinates).
template <class Record>
void ReadColumns(RowReader& reader, int first, Record& record) {
  int column = first;
  models::ForEachField<Record>([&](auto field) {
    using D = decltype(field);
    auto& member = record.*D::pointer;
    using T = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<T, std::string>) {
      reader.Text(column, member);
    } else if constexpr (std::is_same_v<T, Uuid>) {
      reader.Id(column, member);
    } else if constexpr (std::is_same_v<T, std::optional<Uuid>>) {
      reader.OptionalId(column, member);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      reader.Integer(column, member);
    } else if constexpr (std::is_same_v<T, Timestamp>) {
      reader.Time(column, member);
    } else {
      static_assert(std::is_same_v<T, std::optional<models::JSON>>,
                    "no column reader for this type");
    }
    ++column;
  });
}

// The column of a location's coordinates, counted from its first column.
constexpr int kCoordinatesColumn = models::IndexOf(&models::StorageLocation::Coordinates);
static_assert(kCoordinatesColumn >= 0);

}  // namespace

Result<ScannedLocation> ScanLocation(const database::QueryResult& result, int row, int first) {
  ScannedLocation scanned;
  RowReader reader(result, row);
  ReadColumns(reader, first, scanned.location);
  scanned.rawCoordinates = reader.Raw(first + kCoordinatesColumn);
  if (auto outcome = std::move(reader).Outcome(); !outcome) return Fail(std::move(outcome.error()));
  return scanned;
}

Result<std::optional<models::JSON>> DecodeCoordinates(std::string_view raw) {
  if (raw.empty()) return models::JSON{};
  return json::DecodeOptionalObject(raw);
}

Result<models::StorageLocation> ReadLocation(const database::QueryResult& result, int row,
                                             int first, std::string_view scanFailure) {
  auto scanned = ScanLocation(result, row, first);
  if (!scanned) return Fail(Wrap(scanFailure, scanned.error()));
  auto coordinates = DecodeCoordinates(scanned->rawCoordinates);
  if (!coordinates) return Fail(Wrap("failed to unmarshal coordinates", coordinates.error()));
  scanned->location.Coordinates = std::move(*coordinates);
  return std::move(scanned->location);
}

Result<models::Item> ReadItem(const database::QueryResult& result, int row, int first,
                              std::string_view scanFailure) {
  models::Item item;
  RowReader reader(result, row);
  ReadColumns(reader, first, item);
  if (auto outcome = std::move(reader).Outcome(); !outcome) {
    return Fail(Wrap(scanFailure, outcome.error()));
  }
  return item;
}

Result<void> RequireRowsAffected(const database::QueryResult& result, std::string_view notFound) {
  auto affected = result.RowsAffected();
  if (!affected) return Fail(Wrap("failed to get rows affected", affected.error()));
  if (*affected == 0) return Fail(std::string(notFound));
  return {};
}

}  // namespace kb::repository
