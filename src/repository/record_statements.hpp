// The statement texts and arguments a stored record gives by its descriptor
// (records_metadata.hpp): its column list, its INSERT, its UPDATE, and its
// members bound in column order. A member added to a record and its
// descriptor is then read, written and changed by every statement built
// here, with only its column to add to the schema.
#pragma once

#include <boost/describe/members.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "database/arguments.hpp"
#include "json/free_form.hpp"
#include "models/records_metadata.hpp"

namespace kb::repository {

// A free-form member is stored as its compact sorted JSON text (the encoder
// has no failing input: numbers JSON cannot hold are written as null, so
// there is no "failed to marshal" case), and an absent one as this text:
// JSON null by default; coordinates live in a text column where the empty
// text marks "none".
template <auto Member>
inline constexpr std::string_view kAbsentFreeForm = "null";
template <>
inline constexpr std::string_view kAbsentFreeForm<&models::StorageLocation::Coordinates> = "";

// The member's column; created_at is set once, by the INSERT.
template <class D>
inline constexpr bool kChangeable = models::kColumnOf<D> != "created_at";

// "id, organization_id, ...": Record's columns in descriptor order, each
// after prefix ("i." gives "i.id, i.organization_id, ...").
template <class Record>
std::string ColumnsOf(std::string_view prefix = {}) {
  std::string columns;
  models::ForEachField<Record>([&](auto field) {
    if (!columns.empty()) columns += ", ";
    columns.append(prefix).append(models::kColumnOf<decltype(field)>);
  });
  return columns;
}

// "$first, $first+1, ..." for count placeholders.
inline std::string Placeholders(std::size_t count, std::size_t first = 1) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text.append("$").append(std::to_string(first + i));
  }
  return text;
}

template <class Record>
inline constexpr std::size_t kMembersOf = boost::mp11::mp_size<models::Fields<Record>>::value;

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

namespace statements_detail {

template <class Record, class Keep>
void Bind(database::Arguments& args, const Record& record, Keep keep) {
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

}  // namespace statements_detail

// Every member of record in column order, as InsertOf binds them; free-form
// members as their compact sorted JSON text.
template <class Record>
database::Arguments ArgumentsOf(const Record& record) {
  database::Arguments args;
  statements_detail::Bind(args, record, [](auto) { return true; });
  return args;
}

// The members UpdateOf binds: every changeable one, in column order.
template <class Record>
database::Arguments ChangeArgumentsOf(const Record& record) {
  database::Arguments args;
  statements_detail::Bind(args, record, [](auto field) { return kChangeable<decltype(field)>; });
  return args;
}

}  // namespace kb::repository
