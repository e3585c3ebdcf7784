// The JSON forms of the records, written member by member in field order.
#include "models/json_forms.hpp"

#include <charconv>

#include "json/free_form.hpp"
#include "json/string.hpp"

namespace kb::models {
namespace {

// Member names are plain ASCII; each call writes the separator, the quoted
// name and the colon in one append.
void Member(std::string& out, std::string_view name_with_colon, bool first = false) {
  if (!first) out += ',';
  out += name_with_colon;
}

void AppendUuid(std::string& out, const Uuid& id) {
  out += '"';
  id.AppendTo(out);
  out += '"';
}

void AppendInteger(std::string& out, std::int64_t n) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void AppendTimestamp(std::string& out, const Timestamp& ts) {
  out += '"';
  ts.AppendTo(out);
  out += '"';
}

template <class T, class Append>
void AppendOrNull(std::string& out, const std::optional<T>& value, Append append) {
  if (value) {
    append(out, *value);
  } else {
    out += "null";
  }
}

void AppendOptionalObject(std::string& out, const std::optional<JSON>& object) {
  if (object) {
    json::AppendObject(out, *object);
  } else {
    out += "null";
  }
}

}  // namespace

void AppendJson(std::string& out, const JSON& value) { json::AppendObject(out, value); }

void AppendJson(std::string& out, const Organization& value) {
  Member(out, "{\"id\":", true);
  AppendUuid(out, value.ID);
  Member(out, "\"name\":");
  json::AppendString(out, value.Name);
  Member(out, "\"type\":");
  json::AppendString(out, value.Type);
  Member(out, "\"settings\":");
  AppendOptionalObject(out, value.Settings);
  Member(out, "\"created_at\":");
  AppendTimestamp(out, value.CreatedAt);
  out += '}';
}

void AppendJson(std::string& out, const User& value) {
  Member(out, "{\"id\":", true);
  AppendUuid(out, value.ID);
  Member(out, "\"organization_id\":");
  AppendUuid(out, value.OrganizationID);
  Member(out, "\"email\":");
  json::AppendString(out, value.Email);
  Member(out, "\"role\":");
  json::AppendString(out, value.Role);
  Member(out, "\"created_at\":");
  AppendTimestamp(out, value.CreatedAt);
  out += '}';
}

void AppendJson(std::string& out, const StorageLocation& value) {
  Member(out, "{\"id\":", true);
  AppendUuid(out, value.ID);
  Member(out, "\"organization_id\":");
  AppendUuid(out, value.OrganizationID);
  if (value.ParentID) {
    Member(out, "\"parent_id\":");
    AppendUuid(out, *value.ParentID);
  }
  Member(out, "\"name\":");
  json::AppendString(out, value.Name);
  Member(out, "\"address\":");
  json::AppendString(out, value.Address);
  Member(out, "\"type\":");
  json::AppendString(out, value.Type);
  Member(out, "\"coordinates\":");
  AppendOptionalObject(out, value.Coordinates);
  Member(out, "\"created_at\":");
  AppendTimestamp(out, value.CreatedAt);
  out += '}';
}

void AppendJson(std::string& out, const Item& value) {
  Member(out, "{\"id\":", true);
  AppendUuid(out, value.ID);
  Member(out, "\"organization_id\":");
  AppendUuid(out, value.OrganizationID);
  Member(out, "\"name\":");
  json::AppendString(out, value.Name);
  Member(out, "\"description\":");
  json::AppendString(out, value.Description);
  Member(out, "\"category\":");
  json::AppendString(out, value.Category);
  Member(out, "\"created_at\":");
  AppendTimestamp(out, value.CreatedAt);
  out += '}';
}

void AppendJson(std::string& out, const ItemPlacement& value) {
  Member(out, "{\"id\":", true);
  AppendUuid(out, value.ID);
  Member(out, "\"organization_id\":");
  AppendUuid(out, value.OrganizationID);
  Member(out, "\"item_id\":");
  AppendUuid(out, value.ItemID);
  Member(out, "\"location_id\":");
  AppendUuid(out, value.LocationID);
  Member(out, "\"quantity\":");
  AppendInteger(out, value.Quantity);
  Member(out, "\"created_at\":");
  AppendTimestamp(out, value.CreatedAt);
  out += '}';
}

void AppendJson(std::string& out, const ItemWithLocation& value) {
  Member(out, "{\"item\":", true);
  AppendJson(out, value.Item);
  Member(out, "\"location\":");
  AppendJson(out, value.Location);
  Member(out, "\"quantity\":");
  AppendInteger(out, value.Quantity);
  out += '}';
}

void AppendJson(std::string& out, const SearchResponse& value) {
  Member(out, "{\"items\":", true);
  AppendJson(out, value.Items);
  Member(out, "\"total_count\":");
  AppendInteger(out, value.TotalCount);
  out += '}';
}

void AppendJson(std::string& out, const UserResponse& value) {
  Member(out, "{\"id\":", true);
  AppendUuid(out, value.ID);
  Member(out, "\"email\":");
  json::AppendString(out, value.Email);
  Member(out, "\"role\":");
  json::AppendString(out, value.Role);
  out += '}';
}

void AppendJson(std::string& out, const OrganizationResponse& value) {
  Member(out, "{\"id\":", true);
  AppendUuid(out, value.ID);
  Member(out, "\"name\":");
  json::AppendString(out, value.Name);
  Member(out, "\"type\":");
  json::AppendString(out, value.Type);
  out += '}';
}

void AppendJson(std::string& out, const LoginResponse& value) {
  Member(out, "{\"token\":", true);
  json::AppendString(out, value.Token);
  Member(out, "\"user\":");
  AppendJson(out, value.User);
  Member(out, "\"organization\":");
  AppendJson(out, value.Organization);
  out += '}';
}

void AppendJson(std::string& out, const StockMovement& value) {
  Member(out, "{\"id\":", true);
  AppendInteger(out, value.ID);
  Member(out, "\"kind\":");
  json::AppendString(out, value.Kind);
  Member(out, "\"placement_id\":");
  AppendUuid(out, value.PlacementID);
  Member(out, "\"item_id\":");
  AppendUuid(out, value.ItemID);
  Member(out, "\"from_location_id\":");
  AppendOrNull(out, value.FromLocationID, AppendUuid);
  Member(out, "\"to_location_id\":");
  AppendOrNull(out, value.ToLocationID, AppendUuid);
  Member(out, "\"quantity_before\":");
  AppendOrNull(out, value.QuantityBefore, AppendInteger);
  Member(out, "\"quantity_after\":");
  AppendOrNull(out, value.QuantityAfter, AppendInteger);
  Member(out, "\"user_id\":");
  AppendUuid(out, value.UserID);
  Member(out, "\"user_email\":");
  json::AppendString(out, value.UserEmail);
  Member(out, "\"created_at\":");
  AppendTimestamp(out, value.CreatedAt);
  out += '}';
}

void AppendJson(std::string& out, const HistoryResponse& value) {
  Member(out, "{\"items\":", true);
  AppendJson(out, value.Items);
  Member(out, "\"total_count\":");
  AppendInteger(out, value.TotalCount);
  out += '}';
}

}  // namespace kb::models
