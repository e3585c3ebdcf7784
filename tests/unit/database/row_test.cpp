// Typed row reading: by position and by name, NULL only into an optional,
// malformed and out-of-range text refused with the column named the way it
// was asked for. Results are built in memory.
#include "database/row.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kb::database {
namespace {

// A one-row result of named text columns (nullopt for NULL).
QueryResult OneRow(const std::vector<std::pair<std::string, std::optional<std::string>>>& cols) {
  // With a null connection libpq builds the result purely in memory, so these tests need no
  // server.
  PGresult* result = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
  std::vector<PGresAttDesc> columns(cols.size());
  std::vector<std::string> names;
  // The descriptors below keep pointers into these strings. Growing the vector would move short
  // strings, whose characters live inside the string object, and leave those pointers dangling.
  names.reserve(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    names.push_back(cols[i].first);
    columns[i] = PGresAttDesc{names.back().data(), 0, 0, 0, 25, -1, -1};
  }
  // The columns must exist before any value is set, because PQsetvalue rejects a field number
  // outside them. libpq copies the descriptors and names, so the local vectors may go away on
  // return.
  PQsetResultAttrs(result, static_cast<int>(columns.size()), columns.data());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const auto& value = cols[i].second;
    // Row 0 does not exist yet, so the first call appends it and the later calls fill its other
    // fields. Length -1 stores NULL, while an empty string has length 0 and stays a value.
    PQsetvalue(result, 0, static_cast<int>(i), value ? const_cast<char*>(value->data()) : nullptr,
               value ? static_cast<int>(value->size()) : -1);
  }
  return QueryResult(result);
}

TEST(Row, ReadsByNameAndByPosition) {
  // The name id stands at positions 0 and 5 with different values, which shows which one a lookup
  // by name picks. The total_count value is the largest 64-bit signed integer.
  auto result = OneRow({{"id", "0F8B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D"},
                        {"total_count", "9223372036854775807"},
                        {"name", "Shelf"},
                        {"parent_id", std::nullopt},
                        {"created_at", "2024-03-01 10:20:30.5+01"},
                        {"id", "00000000-0000-0000-0000-000000000001"}});
  const Row row(result, 0);
  auto id = row.Get<Uuid>("id");  // the first column of a repeated name
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(id->ToString(), "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d");
  auto total = row.Get<std::int64_t>("total_count");
  ASSERT_TRUE(total) << total.error().message;
  EXPECT_EQ(*total, 9223372036854775807);
  EXPECT_EQ(row.Get<std::string>(2).value_or("?"), "Shelf");
  // Two layers are checked: the outer result says whether the read worked, the inner optional
  // whether the column held a value.
  auto parent = row.Get<std::optional<Uuid>>("parent_id");
  ASSERT_TRUE(parent) << parent.error().message;
  EXPECT_FALSE(*parent);
  auto at = row.Get<Timestamp>("created_at");
  ASSERT_TRUE(at) << at.error().message;
  // The offset is kept, not converted to UTC: +01 comes out as +01:00 and the hour stays 10.
  EXPECT_EQ(at->Format(), "2024-03-01T10:20:30.5+01:00");
  auto last = row.Get<std::optional<Uuid>>(5);
  ASSERT_TRUE(last && *last) << (last ? "NULL" : last.error().message);
  EXPECT_EQ((*last)->ToString(), "00000000-0000-0000-0000-000000000001");
}

struct Refusal {
  const char* what;
  Result<std::int64_t> read;
  std::string message;
};

TEST(Row, RefusalsNameTheColumnAndTheCause) {
  // Both numbers lie one step outside the 64-bit signed range, which ends at 9223372036854775807
  // and -9223372036854775808.
  auto result = OneRow({{"quantity", "9223372036854775808"},
                        {"quantity_before", std::nullopt},
                        {"total", "-9223372036854775809"},
                        {"label", "12 "}});
  const Row row(result, 0);
  // The reads run while the array is being filled; the loop only compares. Four columns make 4 the
  // first position past the end.
  const Refusal refusals[] = {
      {"no such name", row.Get<std::int64_t>("quantity_after"), "no column \"quantity_after\""},
      {"past the last column", row.Get<std::int64_t>(4), "missing column 4"},
      {"NULL into a value", row.Get<std::int64_t>("quantity_before"),
       "column \"quantity_before\": NULL cannot be read as integer"},
      {"NULL by position", row.Get<std::int64_t>(1), "column 1: NULL cannot be read as integer"},
      {"above the 64-bit range", row.Get<std::int64_t>("quantity"),
       "column \"quantity\": invalid integer \"9223372036854775808\""},
      {"below the 64-bit range", row.Get<std::int64_t>(2),
       "column 2: invalid integer \"-9223372036854775809\""},
      {"trailing space", row.Get<std::int64_t>("label"),
       "column \"label\": invalid integer \"12 \""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    ASSERT_FALSE(r.read);
    EXPECT_EQ(r.read.error().message, r.message);
  }
  // A malformed value is refused even when the type asked for is optional.
  auto optional = row.Get<std::optional<std::int64_t>>("label");
  ASSERT_FALSE(optional);
  EXPECT_EQ(optional.error().message, "column \"label\": invalid integer \"12 \"");
  // Position 3 is the label column again, so the same text is now refused as a uuid and reported
  // by number.
  auto uuid = row.Get<Uuid>(3);
  ASSERT_FALSE(uuid);
  EXPECT_EQ(uuid.error().message, "column 3: invalid uuid \"12 \"");
}

}  // namespace
}  // namespace kb::database
