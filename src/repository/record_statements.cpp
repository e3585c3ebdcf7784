// The statements and arguments of the stored records, built from their
// descriptors and compiled here once for each record.
#include "repository/record_statements.hpp"

#include <type_traits>

#include "json/free_form.hpp"
#include "models/records_metadata.hpp"

namespace kb::repository {

namespace {

// The stored text of an absent free-form member: JSON null by default;
// coordinates live in a text column where the empty text marks "none".
template <auto Member>
inline constexpr std::string_view kAbsentFreeForm = "null";
template <>
inline constexpr std::string_view kAbsentFreeForm<&models::StorageLocation::Coordinates> = "";

// A free-form member kept in a text column, where the empty text marks none.
template <class D>
inline constexpr bool kInTextColumn = kAbsentFreeForm<D::pointer>.empty();

// The member's column; created_at is set once, by the INSERT.
template <class D>
inline constexpr bool kChangeable = models::kColumnOf<D> != "created_at";

}  // namespace

// "id, organization_id, ...": Record's columns in descriptor order, each
// after prefix ("i." gives "i.id, i.organization_id, ...").
template <class Record>
std::string ColumnsOf(std::string_view prefix) {
  std::string columns;
  models::ForEachField<Record>([&](auto field) {
    if (!columns.empty()) columns += ", ";
    columns.append(prefix).append(models::kColumnOf<decltype(field)>);
  });
  return columns;
}

namespace {

// "$first, $first+1, ..." for count placeholders.
std::string Placeholders(std::size_t count, std::size_t first = 1) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text.append("$").append(std::to_string(first + i));
  }
  return text;
}

template <class Record>
inline constexpr std::size_t kMembersOf = boost::mp11::mp_size<models::Fields<Record>>::value;

}  // namespace

// "INSERT INTO table (columns) VALUES ($1, ...)", bound by ArgumentsOf.
template <class Record>
std::string InsertOf(std::string_view table) {
  std::string sql = "INSERT INTO ";
  sql.append(table).append(" (").append(ColumnsOf<Record>()).append(") VALUES (");
  sql.append(Placeholders(kMembersOf<Record>)).append(")");
  return sql;
}

// "SELECT columns FROM table rest".
template <class Record>
std::string SelectOf(std::string_view table, std::string_view rest) {
  std::string sql = "SELECT ";
  sql.append(ColumnsOf<Record>()).append(" FROM ").append(table).append(" ").append(rest);
  return sql;
}

// The UPDATE of every changeable member past the first `keys`, which name the
// row: "UPDATE table SET name = $3, ... WHERE id = $1 AND organization_id =
// $2", bound by ChangeArgumentsOf.
template <class Record>
std::string UpdateOf(std::string_view table, std::size_t keys) {
  std::string set;
  std::string where;
  std::size_t index = 0;
  models::ForEachField<Record>([&](auto field) {
    using D = decltype(field);
    if (!kChangeable<D>) return;
    ++index;
    std::string condition(models::kColumnOf<D>);
    condition.append(" = $").append(std::to_string(index));
    if (index <= keys) {
      if (!where.empty()) where += " AND ";
      where += condition;
    } else {
      if (!set.empty()) set += ", ";
      set += condition;
    }
  });
  std::string sql = "UPDATE ";
  sql.append(table).append(" SET ").append(set).append(" WHERE ").append(where);
  return sql;
}

// "name IS NOT DISTINCT FROM $first AND ...": every changeable member past
// the first `keys` still holds the value bound for it, NULL included.
template <class Record>
std::string UnchangedCondition(std::size_t keys, std::size_t first) {
  std::string condition;
  std::size_t index = 0;
  std::size_t placeholder = first;
  models::ForEachField<Record>([&](auto field) {
    using D = decltype(field);
    if (!kChangeable<D> || ++index <= keys) return;
    if (!condition.empty()) condition += " AND ";
    const std::string value = "$" + std::to_string(placeholder++);
    if constexpr (kInTextColumn<D>) {
      // The empty text (none) reads back as the empty object, which binds
      // as "{}": compared as the same value.
      condition.append("COALESCE(NULLIF(").append(models::kColumnOf<D>);
      condition.append(", ''), '{}') = COALESCE(NULLIF(").append(value).append(", ''), '{}')");
    } else {
      condition.append(models::kColumnOf<D>).append(" IS NOT DISTINCT FROM ").append(value);
    }
  });
  return condition;
}

// UpdateOf, changing the row only while it still holds the values bound
// after the change's own (ChangeArgumentsOf, then UnchangedArgumentsOf).
template <class Record>
std::string UpdateIfUnchangedOf(std::string_view table, std::size_t keys) {
  std::size_t changeable = 0;
  models::ForEachField<Record>([&](auto field) { changeable += kChangeable<decltype(field)>; });
  return UpdateOf<Record>(table, keys)
      .append(" AND ")
      .append(UnchangedCondition<Record>(keys, changeable + 1));
}

namespace {

template <class Record, class Keep>
void Bind(Arguments& args, const Record& record, Keep keep) {
  models::ForEachField<Record>([&](auto field) {
    using D = decltype(field);
    if (!keep(field)) return;
    const auto& member = record.*D::pointer;
    using T = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<T, std::optional<models::JSON>>) {
      if (member) {
        args.Add(json::EncodeObject(*member));
      } else {
        args.Add(kAbsentFreeForm<D::pointer>);
      }
    } else {
      args.Add(member);
    }
  });
}

}  // namespace

// Every member of record in column order, as InsertOf binds them; free-form
// members as their compact sorted JSON text.
template <class Record>
Arguments ArgumentsOf(const Record& record) {
  Arguments args;
  Bind(args, record, [](auto) { return true; });
  return args;
}

// The members UpdateOf binds: every changeable one, in column order.
template <class Record>
Arguments ChangeArgumentsOf(const Record& record) {
  Arguments args;
  Bind(args, record, [](auto field) { return kChangeable<decltype(field)>; });
  return args;
}

// The values UnchangedCondition compares, from the record as it was read.
template <class Record>
void AddUnchangedArguments(Arguments& args, const Record& seen, std::size_t keys) {
  std::size_t index = 0;
  Bind(args, seen, [&](auto field) {
    return kChangeable<decltype(field)> && ++index > keys;
  });
}

#define KB_RECORD_STATEMENTS(Record)                                         \
  template std::string ColumnsOf<Record>(std::string_view);                  \
  template std::string InsertOf<Record>(std::string_view);                   \
  template std::string SelectOf<Record>(std::string_view, std::string_view); \
  template std::string UpdateOf<Record>(std::string_view, std::size_t);      \
  template Arguments ArgumentsOf<Record>(const Record&);           \
  template Arguments ChangeArgumentsOf<Record>(const Record&);    \
  template std::string UnchangedCondition<Record>(std::size_t, std::size_t); \
  template std::string UpdateIfUnchangedOf<Record>(std::string_view, std::size_t); \
  template void AddUnchangedArguments<Record>(Arguments&, const Record&, std::size_t);

KB_RECORD_STATEMENTS(models::Organization)
KB_RECORD_STATEMENTS(models::User)
KB_RECORD_STATEMENTS(models::StorageLocation)
KB_RECORD_STATEMENTS(models::Item)
KB_RECORD_STATEMENTS(models::ItemPlacement)
KB_RECORD_STATEMENTS(models::StockMovement)

#undef KB_RECORD_STATEMENTS

}  // namespace kb::repository
