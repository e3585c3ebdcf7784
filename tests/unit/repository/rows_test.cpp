// Typed column reads: what each reader accepts, and the first failure of a
// row winning over every later read. Results are built in memory.
#include "repository/rows.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kb::repository {
namespace {

// A one-row result whose text columns hold values (nullopt for NULL).
database::QueryResult OneRow(const std::vector<std::optional<std::string>>& values) {
  PGresult* result = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
  std::vector<PGresAttDesc> columns(values.size());
  std::vector<std::string> names;
  names.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    names.emplace_back("c").append(std::to_string(i));
    columns[i] = PGresAttDesc{names.back().data(), 0, 0, 0, 25, -1, -1};
  }
  PQsetResultAttrs(result, static_cast<int>(columns.size()), columns.data());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& value = values[i];
    PQsetvalue(result, 0, static_cast<int>(i), value ? const_cast<char*>(value->data()) : nullptr,
               value ? static_cast<int>(value->size()) : -1);
  }
  return database::QueryResult(result);
}

enum class Kind { Text, Id, OptionalId, Integer, Time };

struct Case {
  Kind kind;
  std::optional<std::string> value;
  bool ok;
  std::string failure;  // the whole bare cause when !ok
};

const Case kCases[] = {
    {Kind::Text, "", true, ""},
    {Kind::Text, std::nullopt, false, "column 0: NULL cannot be read as text"},
    {Kind::Id, "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d", true, ""},
    {Kind::Id, "0f8b1c2d", false, "column 0: invalid uuid \"0f8b1c2d\""},
    {Kind::Id, std::nullopt, false, "column 0: NULL cannot be read as uuid"},
    {Kind::OptionalId, std::nullopt, true, ""},
    {Kind::OptionalId, "x", false, "column 0: invalid uuid \"x\""},
    {Kind::Integer, "-9223372036854775808", true, ""},
    {Kind::Integer, "9223372036854775807", true, ""},
    {Kind::Integer, "9223372036854775808", false,
     "column 0: invalid integer \"9223372036854775808\""},
    {Kind::Integer, "12 ", false, "column 0: invalid integer \"12 \""},
    {Kind::Integer, "", false, "column 0: invalid integer \"\""},
    {Kind::Integer, std::nullopt, false, "column 0: NULL cannot be read as integer"},
    {Kind::Time, "2024-03-01 10:20:30.123456+01", true, ""},
    {Kind::Time, "infinity", false, "column 0: invalid timestamp \"infinity\""},
    {Kind::Time, std::nullopt, false, "column 0: NULL cannot be read as timestamp"},
};

TEST(RowReader, ReadsEachKindOrNamesTheCause) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value.value_or("NULL"));
    auto result = OneRow({c.value});
    RowReader reader(result, 0);
    std::string text;
    Uuid id;
    std::optional<Uuid> optionalId;
    std::int64_t integer = 0;
    Timestamp time;
    switch (c.kind) {
      case Kind::Text:
        reader.Text(0, text);
        break;
      case Kind::Id:
        reader.Id(0, id);
        break;
      case Kind::OptionalId:
        reader.OptionalId(0, optionalId);
        break;
      case Kind::Integer:
        reader.Integer(0, integer);
        break;
      case Kind::Time:
        reader.Time(0, time);
        break;
    }
    auto outcome = std::move(reader).Outcome();
    ASSERT_EQ(outcome.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(outcome.error().message, c.failure);
      continue;
    }
    if (c.kind == Kind::Integer) {
      EXPECT_EQ(std::to_string(integer), *c.value);
    } else if (c.kind == Kind::Id) {
      EXPECT_EQ(id.ToString(), *c.value);
    } else if (c.kind == Kind::OptionalId) {
      EXPECT_FALSE(optionalId);
    }
  }
}

TEST(RowReader, KeepsTheFirstFailureAndSkipsLaterReads) {
  auto result = OneRow({"not-a-number", std::nullopt, "7"});
  RowReader reader(result, 0);
  std::int64_t first = 1, third = 1;
  std::string second = "kept";
  reader.Integer(0, first);
  reader.Text(1, second);
  reader.Integer(2, third);
  reader.Integer(3, third);
  auto outcome = std::move(reader).Outcome();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "column 0: invalid integer \"not-a-number\"");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, "kept");
  EXPECT_EQ(third, 1);
}

TEST(RowReader, ColumnPastTheEndIsMissing) {
  auto result = OneRow({"1"});
  RowReader reader(result, 0);
  std::int64_t value = 0;
  reader.Integer(1, value);
  auto outcome = std::move(reader).Outcome();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "missing column 1");
}

}  // namespace
}  // namespace kb::repository
