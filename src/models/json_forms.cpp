// The JSON forms of the records, written from their descriptors: members in
// descriptor order, each by its type; what a member does beyond its type
// (left out, hidden) its form in records_metadata.hpp says.
#include "models/json_forms.hpp"

#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <tuple>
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
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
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

// Members of these types (and optionals of them) have a text whose size is
// known before it is written; a record of only such members is written in
// one pass into room taken once, the form of every row of a list.
template <class T>
inline constexpr bool kFlat = std::is_same_v<T, std::string> || std::is_same_v<T, Uuid> ||
                              std::is_same_v<T, Timestamp> || std::is_same_v<T, std::int64_t>;
template <class T>
inline constexpr bool kFlat<std::optional<T>> = kFlat<T>;

template <class R>
constexpr bool FlatRecord() {
  bool flat = true;
  ForEachField<R>([&](auto field) {
    using D = decltype(field);
    flat = flat && kFlat<std::remove_cvref_t<decltype(std::declval<const R&>().*D::pointer)>>;
  });
  return flat;
}

constexpr std::string_view kNull = "null";
constexpr std::size_t kMaxInteger = 20;  // "-9223372036854775808"

// The room a flat value's text takes at most.
template <class T>
std::size_t FlatBound(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    // A short text gets the room of its worst case, six bytes a byte,
    // rather than a look at every byte before the one that writes it: the
    // room is only reserved at the end of the buffer, never kept.
    constexpr std::size_t kShort = 256;
    return value.size() <= kShort ? 6 * value.size() + 2 : json::StringBound(value);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return std::tuple_size_v<Uuid::Text> + 2;
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return Timestamp::kMaxText + 2;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return kMaxInteger;
  } else {
    return value ? FlatBound(*value) : kNull.size();
  }
}

// Inlined, so that the copies of keys and identifiers, whose sizes are
// constants, become a few moves instead of calls.
[[gnu::always_inline]] inline char* Put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// A flat value written at p as AppendValue writes it; gives the end.
template <class T>
char* WriteFlat(char* p, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return json::WriteString(p, value);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    *p++ = '"';
    const Uuid::Text text = value.ToChars();
    p = Put(p, std::string_view(text.data(), text.size()));
    *p++ = '"';
    return p;
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    *p++ = '"';
    p = value.WriteTo(p);
    *p++ = '"';
    return p;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return std::to_chars(p, p + kMaxInteger, value).ptr;
  } else {
    return value ? WriteFlat(p, *value) : Put(p, kNull);
  }
}

template <class R>
std::size_t FlatRecordBound(const R& record) {
  std::size_t bound = 2;  // the braces
  ForEachField<R>([&](auto field) {
    using D = decltype(field);
    if constexpr (!kFormOf<D>.hidden) {
      bound += 1 + kKeyOf<D>.size() + FlatBound(record.*D::pointer);
    }
  });
  return bound;
}

// The members a record writes, in order: never a hidden one, nor an absent
// one whose form leaves it out. `write(field, value, first)` for each.
template <class R, class Write>
void ForEachWritten(const R& record, Write write) {
  bool first = true;
  ForEachField<R>([&](auto field) {
    using D = decltype(field);
    constexpr FieldForm form = kFormOf<D>;
    if constexpr (!form.hidden) {
      const auto& value = record.*D::pointer;
      if constexpr (form.omit_when_absent) {
        if (!value) return;
      }
      write(field, value, first);
      first = false;
    }
  });
}

template <class R>
char* WriteFlatRecord(char* p, const R& record) {
  *p++ = '{';
  ForEachWritten(record, [&](auto field, const auto& value, bool first) {
    if (!first) *p++ = ',';
    p = Put(p, kKeyOf<decltype(field)>);
    p = WriteFlat(p, value);
  });
  *p++ = '}';
  return p;
}

// The size handed to resize_and_overwrite's callback is not used: libstdc++
// 12 passes the grown capacity there, not the size asked for.
template <class R>
void AppendFlatRecord(std::string& out, const R& record) {
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + FlatRecordBound(record), [&](char* buffer, std::size_t) {
    return static_cast<std::size_t>(WriteFlatRecord(buffer + start, record) - buffer);
  });
}

// A list of flat records in room taken once for all of them, so that a long
// list's buffer is not grown (and copied) again and again as it fills.
template <class R>
void AppendFlatList(std::string& out, const List<R>& list) {
  static_assert(FlatRecord<R>());
  if (!list) {
    out += kNull;
    return;
  }
  std::size_t bound = 2 + list->size();  // brackets and commas
  for (const R& record : *list) bound += FlatRecordBound(record);
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + bound, [&](char* buffer, std::size_t) {
    char* p = buffer + start;
    *p++ = '[';
    bool first = true;
    for (const R& record : *list) {
      if (!first) *p++ = ',';
      first = false;
      p = WriteFlatRecord(p, record);
    }
    *p++ = ']';
    return static_cast<std::size_t>(p - buffer);
  });
}

template <class R>
void AppendRecord(std::string& out, const R& record) {
  if constexpr (FlatRecord<R>()) {
    AppendFlatRecord(out, record);
    return;
  }
  out += '{';
  ForEachWritten(record, [&](auto field, const auto& value, bool first) {
    if (!first) out += ',';
    out += kKeyOf<decltype(field)>;
    AppendValue(out, value);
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
void AppendJson(std::string& out, const Member& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const Invitation& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const CreatedInvitation& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const ApiKey& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const CreatedApiKey& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const Webhook& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const CreatedWebhook& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const WebhookAttempt& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const StockMovement& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const HistoryResponse& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const TemplateNode& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const LocationTemplate& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const TemplateApplied& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const TemplateDryRun& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const NamesTaken& value) { AppendRecord(out, value); }
void AppendJson(std::string& out, const std::vector<TemplateNode>& nodes) {
  AppendValue(out, nodes);
}
void AppendJson(std::string& out, const List<Item>& list) { AppendFlatList(out, list); }
void AppendJson(std::string& out, const List<ItemPlacement>& list) { AppendFlatList(out, list); }

}  // namespace kb::models
