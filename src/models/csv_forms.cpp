// The CSV forms, written from the records' descriptors, so a member added to
// a record gets its column in the export with nothing to add here.
#include "models/csv_forms.hpp"

#include <charconv>
#include <optional>
#include <type_traits>

#include "csv/writer.hpp"
#include "json/free_form.hpp"
#include "models/records_metadata.hpp"

namespace kb::models {
namespace {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// One value as its field. Identifiers, times and integers hold no character
// that needs quotes, so they are written straight into the row.
template <class T>
void AppendCsvValue(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    csv::AppendField(out, value);
  } else if constexpr (std::is_same_v<T, Uuid> || std::is_same_v<T, Timestamp>) {
    value.AppendTo(out);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
  } else if constexpr (std::is_same_v<T, JSON>) {
    std::string text;
    json::AppendObject(text, value);
    csv::AppendField(out, text);
  } else {
    static_assert(kIsOptional<T>, "a member type without a CSV form");
    if (value) AppendCsvValue(out, *value);
  }
}

// The members a record exports, in order: all but the hidden ones.
template <class R, class Each>
void ForEachExported(Each each) {
  bool first = true;
  ForEachField<R>([&](auto field) {
    if constexpr (!kFormOf<decltype(field)>.hidden) {
      each(field, first);
      first = false;
    }
  });
}

template <class R>
void AppendRow(std::string& out, const R& record) {
  ForEachExported<R>([&](auto field, bool first) {
    if (!first) out += ',';
    AppendCsvValue(out, record.*decltype(field)::pointer);
  });
  out += csv::kRowEnd;
}

}  // namespace

template <class Record>
void AppendCsvHeader(std::string& out) {
  ForEachExported<Record>([&](auto field, bool first) {
    if (!first) out += ',';
    csv::AppendField(out, kNameOf<decltype(field)>);
  });
  out += csv::kRowEnd;
}

template void AppendCsvHeader<Item>(std::string& out);
template void AppendCsvHeader<StorageLocation>(std::string& out);
template void AppendCsvHeader<ItemPlacement>(std::string& out);

void AppendCsvRow(std::string& out, const Item& record) { AppendRow(out, record); }
void AppendCsvRow(std::string& out, const StorageLocation& record) { AppendRow(out, record); }
void AppendCsvRow(std::string& out, const ItemPlacement& record) { AppendRow(out, record); }

}  // namespace kb::models
