// CSV forms of the exported records: their columns follow the JSON answer's
// members, and each type has its field text.
#include "models/csv_forms.hpp"

#include <gtest/gtest.h>

#include "models/json_forms.hpp"

namespace kb::models {
namespace {

// Renders CSV headers and rows for records and compares the complete text, with the CRLF that ends
// each line. Header and Row wrap the append functions so that a test can compare a returned
// string, and Location builds the record the row tests start from. The last test also renders its
// placement with ToJson, to hold the CSV number and time against their JSON text.
Uuid Id(std::string_view text) { return *Uuid::Parse(text); }

// 2026-12-22T14:30:00.5+01:00
constexpr Timestamp kCreated{1'797'946'200, 500'000'000, 3600};

// Leaves the parent and the coordinates unset, and puts a comma in the name so that its field has
// to be quoted.
StorageLocation Location() {
  StorageLocation location;
  location.ID = Id("11111111-1111-4111-8111-111111111111");
  location.OrganizationID = Id("22222222-2222-4222-8222-222222222222");
  location.Name = "Shelf, top";
  location.Address = "Hall 1";
  location.Type = "shelf";
  location.CreatedAt = kCreated;
  return location;
}

// The record type must be named by the caller, since a header has no record to deduce it from.
template <class R>
std::string Header() {
  std::string out;
  AppendCsvHeader<R>(out);
  return out;
}

template <class R>
std::string Row(const R& record) {
  std::string out;
  AppendCsvRow(out, record);
  return out;
}

TEST(CsvFormsTest, HeadersNameTheJsonMembersInTheirOrder) {
  EXPECT_EQ(Header<Item>(), "id,organization_id,name,description,category,created_at\r\n");
  EXPECT_EQ(Header<ItemPlacement>(),
            "id,organization_id,item_id,location_id,quantity,created_at\r\n");
  // parent_id has its column even though the JSON form leaves it out when
  // absent.
  EXPECT_EQ(Header<StorageLocation>(),
            "id,organization_id,parent_id,name,address,type,coordinates,created_at\r\n");
}

TEST(CsvFormsTest, AbsentValuesAreEmptyAndObjectsCompactJson) {
  // An absent value still keeps its column: the empty parent shows as two commas after the
  // organization id, and the empty coordinates as two after shelf.
  EXPECT_EQ(Row(Location()),
            "11111111-1111-4111-8111-111111111111,22222222-2222-4222-8222-222222222222,,"
            "\"Shelf, top\",Hall 1,shelf,,2026-12-22T14:30:00.5+01:00\r\n");
  StorageLocation placed = Location();
  placed.ParentID = Id("33333333-3333-4333-8333-333333333333");
  // Given as lng then lat but written with sorted keys. The compact JSON contains commas and
  // quotes, so the field is quoted and each inner quote is doubled.
  placed.Coordinates = JSON{{"lng", 13.4}, {"lat", 52.5}};
  EXPECT_EQ(Row(placed),
            "11111111-1111-4111-8111-111111111111,22222222-2222-4222-8222-222222222222,"
            "33333333-3333-4333-8333-333333333333,\"Shelf, top\",Hall 1,shelf,"
            "\"{\"\"lat\"\":52.5,\"\"lng\"\":13.4}\",2026-12-22T14:30:00.5+01:00\r\n");
}

TEST(CsvFormsTest, NumbersAndTimesAreTheirJsonText) {
  ItemPlacement placement;
  placement.ID = Id("44444444-4444-4444-8444-444444444444");
  placement.OrganizationID = Id("22222222-2222-4222-8222-222222222222");
  placement.ItemID = Id("55555555-5555-4555-8555-555555555555");
  placement.LocationID = Id("11111111-1111-4111-8111-111111111111");
  // The largest 64-bit value. A double could not hold it exactly, so a detour through floating
  // point would change its digits.
  placement.Quantity = 9'223'372'036'854'775'807;
  placement.CreatedAt = kCreated;
  const std::string json = ToJson(placement);
  EXPECT_EQ(Row(placement),
            "44444444-4444-4444-8444-444444444444,22222222-2222-4222-8222-222222222222,"
            "55555555-5555-4555-8555-555555555555,11111111-1111-4111-8111-111111111111,"
            "9223372036854775807,2026-12-22T14:30:00.5+01:00\r\n");
  EXPECT_NE(json.find("\"quantity\":9223372036854775807"), std::string::npos);
  EXPECT_NE(json.find("\"created_at\":\"2026-12-22T14:30:00.5+01:00\""), std::string::npos);
}

}  // namespace
}  // namespace kb::models
