// Typed column reads: what each reader accepts, and the first failure of a
// row winning over every later read. Results are built in memory.
#include "repository/rows.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/stock_movement.hpp"

namespace kb::repository {
namespace {

using Column = std::pair<std::string, std::optional<std::string>>;

// A one-row result of named text columns (nullopt for NULL).
database::QueryResult OneNamedRow(const std::vector<Column>& cols) {
  // No connection is needed to build a result. The tuples status makes it look like the answer to
  // a query that returned rows.
  PGresult* result = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
  std::vector<PGresAttDesc> columns(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    // The initializer follows the field order of PGresAttDesc: name, table, column, format, type,
    // length, modifier. Format 0 means the values are text. The const_cast is needed because the
    // name field is a plain char pointer; libpq copies the names when the attributes are set.
    columns[i] = PGresAttDesc{const_cast<char*>(cols[i].first.c_str()), 0, 0, 0, 25, -1, -1};
  }
  // The columns have to be defined before any value is set, because PQsetvalue refuses a field
  // number outside the defined columns.
  PQsetResultAttrs(result, static_cast<int>(columns.size()), columns.data());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const auto& value = cols[i].second;
    // Setting the first field of row 0 creates the row, and later fields fill it. Length -1 stores
    // NULL, while an empty string has a real pointer and length 0 and so stays an empty value. The
    // bytes are copied into the result.
    PQsetvalue(result, 0, static_cast<int>(i), value ? const_cast<char*>(value->data()) : nullptr,
               value ? static_cast<int>(value->size()) : -1);
  }
  // The raw result is handed over to QueryResult and is not cleared here.
  return database::QueryResult(result);
}

// The same with the columns named c0, c1, ...
database::QueryResult OneRow(const std::vector<std::optional<std::string>>& values) {
  std::vector<Column> cols;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // emplace_back returns the new pair, so the index is appended to its name in place: the value
    // at index 2 gets the name c2.
    cols.emplace_back("c", values[i]).first.append(std::to_string(i));
  }
  return OneNamedRow(cols);
}

// Selects which Read overload a case exercises and how the value read is turned back into text.
enum class Kind { Text, Id, OptionalId, Integer, Time };

// One input and its expected outcome. Exactly one of failure and read is compared, depending on
// ok.
struct Case {
  Kind kind;
  std::optional<std::string> value;
  bool ok;
  std::string failure;  // the whole bare cause when !ok
  std::string read;     // when ok: the value read, written back as text ("none" for unset)
};

// The limits are tested from both sides: 9223372036854775807 is read, and one more is refused
// rather than clamped. Empty text and NULL are kept apart: "" is a valid text but an invalid
// integer, and NULL has its own message. An upper-case uuid comes back in lower case, and an
// offset of +00 is written as Z.
const Case kCases[] = {
    {Kind::Text, "", true, "", ""},
    {Kind::Text, "Bolt \"M8\" \xc3\xa9\t\\", true, "", "Bolt \"M8\" \xc3\xa9\t\\"},
    {Kind::Text, std::nullopt, false, "column 0: NULL cannot be read as text", ""},
    {Kind::Id, "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d", true, "",
     "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d"},
    {Kind::Id, "0F8B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D", true, "",
     "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d"},
    {Kind::Id, "0f8b1c2d", false, "column 0: invalid uuid \"0f8b1c2d\"", ""},
    {Kind::Id, std::nullopt, false, "column 0: NULL cannot be read as uuid", ""},
    {Kind::OptionalId, std::nullopt, true, "", "none"},
    {Kind::OptionalId, "00000000-0000-0000-0000-000000000001", true, "",
     "00000000-0000-0000-0000-000000000001"},
    {Kind::OptionalId, "x", false, "column 0: invalid uuid \"x\"", ""},
    {Kind::Integer, "-9223372036854775808", true, "", "-9223372036854775808"},
    {Kind::Integer, "9223372036854775807", true, "", "9223372036854775807"},
    {Kind::Integer, "0", true, "", "0"},
    {Kind::Integer, "9223372036854775808", false,
     "column 0: invalid integer \"9223372036854775808\"", ""},
    {Kind::Integer, "12 ", false, "column 0: invalid integer \"12 \"", ""},
    {Kind::Integer, "", false, "column 0: invalid integer \"\"", ""},
    {Kind::Integer, std::nullopt, false, "column 0: NULL cannot be read as integer", ""},
    {Kind::Time, "2024-03-01 10:20:30.123456+01", true, "", "2024-03-01T10:20:30.123456+01:00"},
    {Kind::Time, "2024-03-01 09:20:30+00", true, "", "2024-03-01T09:20:30Z"},
    {Kind::Time, "2024-03-01 15:00:30.5+05:30", true, "", "2024-03-01T15:00:30.5+05:30"},
    {Kind::Time, "infinity", false, "column 0: invalid timestamp \"infinity\"", ""},
    {Kind::Time, std::nullopt, false, "column 0: NULL cannot be read as timestamp", ""},
};

// Each case gets a fresh result and reader, since a reader keeps its first failure. One switch
// picks the overload by the destination's type, and a second writes the value back as text for
// comparison.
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
        reader.Read(0, text);
        break;
      case Kind::Id:
        reader.Read(0, id);
        break;
      case Kind::OptionalId:
        reader.Read(0, optionalId);
        break;
      case Kind::Integer:
        reader.Read(0, integer);
        break;
      case Kind::Time:
        reader.Read(0, time);
        break;
    }
    // Outcome is called on the moved reader, so it comes after the last read and the reader is not
    // used again.
    auto outcome = std::move(reader).Outcome();
    ASSERT_EQ(outcome.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(outcome.error().message, c.failure);
      // A refused value has nothing to write back, so the case ends once its message has been
      // compared.
      continue;
    }
    std::string read;
    switch (c.kind) {
      case Kind::Text:
        read = text;
        break;
      case Kind::Id:
        read = id.ToString();
        break;
      case Kind::OptionalId:
        // An unset optional is written as "none", which keeps a NULL that was accepted
        // distinguishable from an identifier.
        read = optionalId ? optionalId->ToString() : "none";
        break;
      case Kind::Integer:
        read = std::to_string(integer);
        break;
      case Kind::Time:
        read = time.Format();
        break;
    }
    EXPECT_EQ(read, c.read);
  }
}

// The instant and the offset of a stored timestamp are both kept.
TEST(RowReader, TimeKeepsTheInstantAndTheOffset) {
  auto result = OneRow({"2024-03-01 10:20:30.123456+01"});
  RowReader reader(result, 0);
  Timestamp time;
  reader.Read(0, time);
  ASSERT_TRUE(std::move(reader).Outcome());
  // 10:20:30 at +01 is 09:20:30 UTC, so the seconds count the UTC instant and the hour is kept
  // apart as 3600 seconds of offset. The fraction .123456 becomes 123456000 nanoseconds.
  EXPECT_EQ(time.unix_seconds, 1709284830);  // 2024-03-01T09:20:30Z
  EXPECT_EQ(time.nanos, 123456000);
  EXPECT_EQ(time.offset_seconds, 3600);
}

// Column 0 is malformed, column 1 is NULL, column 2 is valid and column 3 does not exist. Only the
// failure of column 0 may be reported, and even the valid 7 must not be stored after it.
TEST(RowReader, KeepsTheFirstFailureAndSkipsLaterReads) {
  auto result = OneRow({"not-a-number", std::nullopt, "7"});
  RowReader reader(result, 0);
  // These starting values differ from what a default or a successful read would leave, so a
  // destination that was written to shows up below.
  std::int64_t first = 1, third = 1;
  std::string second = "kept";
  reader.Read(0, first);
  reader.Read(1, second);
  reader.Read(2, third);
  reader.Read(3, third);
  auto outcome = std::move(reader).Outcome();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "column 0: invalid integer \"not-a-number\"");
  // The destination of the failing read itself is left as it was, as are those of the skipped
  // reads.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, "kept");
  EXPECT_EQ(third, 1);
}

// The only column has index 0, so index 1 is the first one past the end. It is reported as
// missing, not as NULL.
TEST(RowReader, ColumnPastTheEndIsMissing) {
  auto result = OneRow({"1"});
  RowReader reader(result, 0);
  std::int64_t value = 0;
  reader.Read(1, value);
  auto outcome = std::move(reader).Outcome();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "missing column 1");
}

// These are in lower case because the tests compare them directly with ToString, which writes
// lower case.
constexpr const char* kItemId = "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d";
constexpr const char* kOrgId = "11111111-2222-4333-8444-555555555555";
constexpr const char* kParentId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// The record's columns start where the caller says; the columns before are
// not read.
TEST(ReadColumn, ReadsByNameAndByPosition) {
  auto result = OneNamedRow({{"id", "0F8B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D"},
                             {"total_count", "9223372036854775807"},
                             {"name", "Shelf"},
                             {"parent_id", std::nullopt},
                             {"created_at", "2024-03-01 10:20:30.5+01"},
                             {"id", "00000000-0000-0000-0000-000000000001"}});
  // The name id occurs at positions 0 and 5. A lookup by name finds position 0; the later one can
  // be reached by its index, as the last read here does.
  auto id = ReadColumn<Uuid>(result, 0, "id");  // the first column of a repeated name
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(id->ToString(), "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d");
  auto total = ReadColumn<std::int64_t>(result, 0, "total_count");
  ASSERT_TRUE(total) << total.error().message;
  EXPECT_EQ(*total, 9223372036854775807);
  EXPECT_EQ(ReadColumn<std::string>(result, 0, 2).value_or("?"), "Shelf");
  // Two layers are checked: the result says whether the read succeeded, and the optional inside it
  // is empty because the column was NULL.
  auto parent = ReadColumn<std::optional<Uuid>>(result, 0, "parent_id");
  ASSERT_TRUE(parent) << parent.error().message;
  EXPECT_FALSE(*parent);
  auto at = ReadColumn<Timestamp>(result, 0, "created_at");
  ASSERT_TRUE(at) << at.error().message;
  EXPECT_EQ(at->Format(), "2024-03-01T10:20:30.5+01:00");
  auto last = ReadColumn<std::optional<Uuid>>(result, 0, 5);
  // Both a failed read and a NULL would stop the test here, and the message tells which of them
  // happened.
  ASSERT_TRUE(last && *last) << (last ? "NULL" : last.error().message);
  EXPECT_EQ((*last)->ToString(), "00000000-0000-0000-0000-000000000001");
}

// The read is performed while the table is being built, so each entry already holds its outcome
// when the loop compares it.
struct Refusal {
  const char* what;
  Result<std::int64_t> read;
  std::string message;
};

// The message names the column the way the caller asked for it: the name in quotes for a lookup by
// name, the number for one by position. The values of quantity and total lie one above and one
// below the 64-bit range.
TEST(ReadColumn, RefusalsNameTheColumnAndTheCause) {
  auto result = OneNamedRow({{"quantity", "9223372036854775808"},
                             {"quantity_before", std::nullopt},
                             {"total", "-9223372036854775809"},
                             {"label", "12 "}});
  const Refusal refusals[] = {
      {"no such name", ReadColumn<std::int64_t>(result, 0, "quantity_after"),
       "no column \"quantity_after\""},
      {"past the last column", ReadColumn<std::int64_t>(result, 0, 4), "missing column 4"},
      {"NULL into a value", ReadColumn<std::int64_t>(result, 0, "quantity_before"),
       "column \"quantity_before\": NULL cannot be read as integer"},
      {"NULL by position", ReadColumn<std::int64_t>(result, 0, 1),
       "column 1: NULL cannot be read as integer"},
      {"above the 64-bit range", ReadColumn<std::int64_t>(result, 0, "quantity"),
       "column \"quantity\": invalid integer \"9223372036854775808\""},
      {"below the 64-bit range", ReadColumn<std::int64_t>(result, 0, 2),
       "column 2: invalid integer \"-9223372036854775809\""},
      {"trailing space", ReadColumn<std::int64_t>(result, 0, "label"),
       "column \"label\": invalid integer \"12 \""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    ASSERT_FALSE(r.read);
    EXPECT_EQ(r.read.error().message, r.message);
  }
  // A malformed value is refused even when the type asked for is optional.
  auto optional = ReadColumn<std::optional<std::int64_t>>(result, 0, "label");
  ASSERT_FALSE(optional);
  EXPECT_EQ(optional.error().message, "column \"label\": invalid integer \"12 \"");
  // The same stored "12 " is reported as an invalid uuid here, since the cause names the type
  // asked for and not the type of the column.
  auto uuid = ReadColumn<Uuid>(result, 0, 3);
  ASSERT_FALSE(uuid);
  EXPECT_EQ(uuid.error().message, "column 3: invalid uuid \"12 \"");
}

TEST(ReadItem, ReadsEachColumnFromTheFirstGiven) {
  auto result =
      OneRow({"ignored", kItemId, kOrgId, "Bolt", "M8, zinc", "", "2024-03-01 09:20:30+00"});
  // The arguments after the result are the row and the first column, so ID comes from column 1 and
  // CreatedAt from column 6. Reading "ignored" as an identifier would fail, which shows that
  // column 0 is skipped.
  auto item = ReadRecord<models::Item>(result, 0, 1, "failed to scan item");
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->ID.ToString(), kItemId);
  EXPECT_EQ(item->OrganizationID.ToString(), kOrgId);
  EXPECT_EQ(item->Name, "Bolt");
  EXPECT_EQ(item->Description, "M8, zinc");
  EXPECT_EQ(item->Category, "");
  EXPECT_EQ(item->CreatedAt.Format(), "2024-03-01T09:20:30Z");
}

// The NULL stands in the name's place, column 2. The caller's text comes first, then a colon and
// the bare cause that the column read gives.
TEST(ReadItem, WrapsTheCauseInTheCallersMessage) {
  auto result = OneRow({kItemId, kOrgId, std::nullopt, "", "", "2024-03-01 09:20:30+00"});
  auto item = ReadRecord<models::Item>(result, 0, 0, "failed to scan item");
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().message, "failed to scan item: column 2: NULL cannot be read as text");
}

TEST(ReadLocation, ReadsEachColumnAndDecodesTheCoordinates) {
  auto result = OneRow({kItemId, kOrgId, kParentId, "Shelf A", "1 Main St", "shelf",
                        "{\"lat\": 52.5, \"lng\": 13.4}", "2024-03-01 10:20:30.5+01"});
  auto location = ReadRecord<models::StorageLocation>(result, 0, 0, "failed to scan location");
  ASSERT_TRUE(location) << location.error().message;
  EXPECT_EQ(location->ID.ToString(), kItemId);
  EXPECT_EQ(location->OrganizationID.ToString(), kOrgId);
  ASSERT_TRUE(location->ParentID);
  EXPECT_EQ(location->ParentID->ToString(), kParentId);
  EXPECT_EQ(location->Name, "Shelf A");
  EXPECT_EQ(location->Address, "1 Main St");
  EXPECT_EQ(location->Type, "shelf");
  ASSERT_TRUE(location->Coordinates);
  // The comparison is between decoded values, so the spaces in the stored text do not matter.
  EXPECT_EQ(*location->Coordinates, (models::JSON{{"lat", 52.5}, {"lng", 13.4}}));
  EXPECT_EQ(location->CreatedAt.Format(), "2024-03-01T10:20:30.5+01:00");
}

// NULL coordinates read as an empty object, the stored JSON null as none.
TEST(ReadLocation, CoordinatesNullAndJsonNull) {
  // Each pair holds the stored column and the expected member. An empty object is a present value,
  // so it must not compare equal to an absent one.
  const std::pair<std::optional<std::string>, std::optional<models::JSON>> cases[] = {
      {std::nullopt, models::JSON{}},
      {"null", std::nullopt},
      {"{}", models::JSON{}},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored.value_or("NULL"));
    auto result = OneRow(
        {kItemId, kOrgId, std::nullopt, "Shelf", "", "shelf", stored, "2024-03-01 09:20:30+00"});
    auto location = ReadRecord<models::StorageLocation>(result, 0, 0, "failed to scan location");
    ASSERT_TRUE(location) << location.error().message;
    EXPECT_FALSE(location->ParentID);
    EXPECT_EQ(location->Coordinates, expected);
  }
}

// An array is valid JSON but not an object. The columns themselves read well, so the failure has
// its own prefix in place of the caller's "failed to scan location".
TEST(ReadLocation, CoordinatesThatAreNoObjectFailToUnmarshal) {
  auto result = OneRow(
      {kItemId, kOrgId, std::nullopt, "Shelf", "", "shelf", "[1, 2]", "2024-03-01 09:20:30+00"});
  auto location = ReadRecord<models::StorageLocation>(result, 0, 0, "failed to scan location");
  ASSERT_FALSE(location);
  // rfind with position 0 tests only whether the message starts with the prefix; the detail after
  // it is left open.
  EXPECT_EQ(location.error().message.rfind("failed to unmarshal coordinates: ", 0), 0u)
      << location.error().message;
}

// A search row: the item's columns, the location's, the quantity, read
// straight into the nested record; a failing column wins over coordinates
// that are no object, which are checked once every column has been read.
TEST(ReadRecord, NestedRecordsTakeTheirColumnsInOrder) {
  // Columns 0 to 5 belong to the item, 6 to 13 to the location and 14 is the quantity. The "99" in
  // column 15 is one more than the record takes and must not disturb the read.
  const std::vector<std::optional<std::string>> row = {kItemId,        kOrgId,
                                                       "Bolt",         "M8",
                                                       "fasteners",    "2024-03-01 09:20:30+00",
                                                       kParentId,      kOrgId,
                                                       std::nullopt,   "Shelf",
                                                       "1 Main St",    "shelf",
                                                       "{\"lat\": 1}", "2024-03-01 09:20:31+00",
                                                       "12",           "99"};
  auto result = OneRow(row);
  auto match = ReadRecord<models::ItemWithLocation>(result, 0, 0, "failed to scan match");
  ASSERT_TRUE(match) << match.error().message;
  EXPECT_EQ(match->Item.ID.ToString(), kItemId);
  EXPECT_EQ(match->Item.Category, "fasteners");
  EXPECT_EQ(match->Location.ID.ToString(), kParentId);
  EXPECT_FALSE(match->Location.ParentID);
  EXPECT_EQ(match->Location.Coordinates, (models::JSON{{"lat", 1.0}}));
  EXPECT_EQ(match->Location.CreatedAt.Format(), "2024-03-01T09:20:31Z");
  EXPECT_EQ(match->Quantity, 12);
  // Six item columns, eight location columns and the quantity make 15.
  EXPECT_EQ(ColumnCount<models::ItemWithLocation>(), 15);

  // The copy gets two faults: coordinates that are an array in column 12 and a quantity that is no
  // number in column 14. The quantity is reported although its column comes later, because the
  // coordinates are checked only after all columns.
  auto broken = row;
  broken[12] = "[1]";
  broken[14] = "twelve";
  auto brokenResult = OneRow(broken);
  auto failed = ReadRecord<models::ItemWithLocation>(brokenResult, 0, 0, "failed to scan match");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to scan match: column 14: invalid integer \"twelve\"");
  // With the quantity repaired, the coordinates are the only fault left and their failure comes
  // through. OneRow copied the earlier values, so changing the row here does not affect
  // brokenResult.
  broken[14] = "12";
  auto coordinatesResult = OneRow(broken);
  failed = ReadRecord<models::ItemWithLocation>(coordinatesResult, 0, 0, "failed to scan match");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("failed to unmarshal coordinates: ", 0), 0u)
      << failed.error().message;
}

// Optional integers and identifiers of a movement read NULL as absent.
TEST(ReadRecord, OptionalMembersReadNullAsAbsent) {
  // The NULLs stand for the source location in column 4, the quantity before in column 6 and the
  // key in column 11. The user's id and email occupy columns 8 and 9.
  auto result = OneRow({"7", "placed", kItemId, kItemId, std::nullopt, kParentId, std::nullopt, "5",
                        kOrgId, "a@b.c", "2024-03-01 09:20:30+00", std::nullopt});
  auto movement = ReadRecord<models::StockMovement>(result, 0, 0, "failed to scan stock movement");
  ASSERT_TRUE(movement) << movement.error().message;
  EXPECT_EQ(movement->ID, 7);
  EXPECT_FALSE(movement->FromLocationID);
  ASSERT_TRUE(movement->ToLocationID);
  EXPECT_EQ(movement->ToLocationID->ToString(), kParentId);
  EXPECT_FALSE(movement->QuantityBefore);
  EXPECT_EQ(movement->QuantityAfter, 5);
  EXPECT_EQ(movement->UserEmail, "a@b.c");
  EXPECT_FALSE(movement->ApiKeyID);
  // A change made with a key names no user.
  auto byKey = OneRow({"8", "placed", kItemId, kItemId, std::nullopt, kParentId, std::nullopt, "5",
                       std::nullopt, std::nullopt, "2024-03-01 09:20:30+00", kOrgId});
  // In this row columns 8 and 9 are NULL and column 11 holds an identifier, the reverse of the
  // first movement, so the user members must be absent and the key present.
  auto keyed = ReadRecord<models::StockMovement>(byKey, 0, 0, "failed to scan stock movement");
  ASSERT_TRUE(keyed) << keyed.error().message;
  EXPECT_FALSE(keyed->UserID);
  EXPECT_FALSE(keyed->UserEmail);
  ASSERT_TRUE(keyed->ApiKeyID);
  EXPECT_EQ(keyed->ApiKeyID->ToString(), kOrgId);
}

}  // namespace
}  // namespace kb::repository
