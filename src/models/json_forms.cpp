// The JSON forms of the records, written from their descriptors: members in
// descriptor order, each by its type; what a member does beyond its type
// (left out, hidden) its form in records_metadata.hpp says.
#include "models/json_forms.hpp"

#include <charconv>
#include <type_traits>
#include <vector>

#include "json/free_form.hpp"
#include "json/string.hpp"
#include "models/records_metadata.hpp"

namespace kb::models {
namespace {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;

template <class R>
void AppendRecord(std::string& out, const R& record);

// One value by its type: text escaped as json::AppendString does,
// identifiers and times quoted, integers in decimal, free-form objects with
// sorted keys, an absent optional (or list) as null, lists as arrays and
// described records as objects.
template <class T>
void AppendValue(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    json::AppendString(out, value);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    out += '"';
    value.AppendTo(out);
    out += '"';
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    out += '"';
    value.AppendTo(out);
    out += '"';
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
  } else if constexpr (std::is_same_v<T, JSON>) {
    json::AppendObject(out, value);
  } else if constexpr (kIsOptional<T>) {
    if (value) {
      AppendValue(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (kIsVector<T>) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      AppendValue(out, element);
    }
    out += ']';
  } else {
    AppendRecord(out, value);
  }
}

template <class R>
void AppendRecord(std::string& out, const R& record) {
  out += '{';
  bool first = true;
  ForEachField<R>([&](auto field) {
    using D = decltype(field);
    constexpr FieldForm form = kFormOf<D>;
    if constexpr (!form.hidden) {
      const auto& value = record.*D::pointer;
      if constexpr (form.omit_when_absent) {
        if (!value) return;
      }
      if (!first) out += ',';
      first = false;
      out += kKeyOf<D>;
      AppendValue(out, value);
    }
  });
  out += '}';
}

}  // namespace

void AppendJson(std::string& out, const JSON& value) { json::AppendObject(out, value); }
void AppendJson(std::string& out, const Organization& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const User& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const StorageLocation& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const Item& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const ItemPlacement& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const ItemWithLocation& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const SearchResponse& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const UserResponse& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const OrganizationResponse& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const LoginResponse& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const StockMovement& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const HistoryResponse& value) { AppendRecord(out, value); }

}  // namespace kb::models
