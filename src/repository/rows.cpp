// Row readers shared by the stores.
#include "repository/rows.hpp"

#include <string>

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

Result<ScannedLocation> ScanLocation(const database::QueryResult& result, int row, int first) {
  ScannedLocation scanned;
  auto& location = scanned.location;
  RowReader reader(result, row);
  reader.Id(first, location.ID);
  reader.Id(first + 1, location.OrganizationID);
  reader.OptionalId(first + 2, location.ParentID);
  reader.Text(first + 3, location.Name);
  reader.Text(first + 4, location.Address);
  reader.Text(first + 5, location.Type);
  reader.Time(first + 7, location.CreatedAt);
  scanned.rawCoordinates = reader.Raw(first + 6);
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
  reader.Id(first, item.ID);
  reader.Id(first + 1, item.OrganizationID);
  reader.Text(first + 2, item.Name);
  reader.Text(first + 3, item.Description);
  reader.Text(first + 4, item.Category);
  reader.Time(first + 5, item.CreatedAt);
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
