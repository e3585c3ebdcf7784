// Rows of text fields read into request records, and the per-member
// failures of the validator that name each field.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "models/binding.hpp"
#include "models/validator.hpp"

namespace kb::models {
namespace {

// Wraps a map as the FieldLookup that DecodeFields asks for each member's text: a known name gives
// a view of the stored value, an unknown one nullopt, so an absent field differs from an empty
// one. The lambda keeps a reference to the map and hands out views into it, so the map must
// outlive the look-up and those views. DecodeFields answers nullopt on success, otherwise the name
// of the field that did not read. Validation is a separate step, tested on records built without a
// row.
FieldLookup Row(const std::map<std::string, std::string, std::less<>>& fields) {
  return [&fields](std::string_view name) -> std::optional<std::string_view> {
    const auto found = fields.find(name);
    if (found == fields.end()) return std::nullopt;
    return std::string_view(found->second);
  };
}

TEST(RowBinding, ReadsEachMemberByItsType) {
  const std::map<std::string, std::string, std::less<>> fields = {
      {"name", "Shelf, \"top\""},
      {"address", "1 Road"},
      {"type", "shelf"},
      {"parent_id", "0b7c1b52-8c57-4a5e-9a37-1f5b2b0a8e11"},
      {"coordinates", "{\"lat\":1.5,\"tags\":[1,2]}"}};
  CreateLocationRequest location;
  EXPECT_EQ(DecodeFields(Row(fields), location), std::nullopt);
  // The quotes need no escaping by the caller: a text member takes the field's text as it stands.
  EXPECT_EQ(location.Name, "Shelf, \"top\"");
  ASSERT_TRUE(location.ParentID);
  EXPECT_EQ(location.ParentID->ToString(), "0b7c1b52-8c57-4a5e-9a37-1f5b2b0a8e11");
  ASSERT_TRUE(location.Coordinates);
  EXPECT_EQ(location.Coordinates->at("lat").as_double(), 1.5);

  PlaceItemRequest placement;
  // The ids are absent from this row and decoding still succeeds; a missing member is for the
  // validator to report.
  const std::map<std::string, std::string, std::less<>> quantity = {{"quantity", "12"}};
  EXPECT_EQ(DecodeFields(Row(quantity), placement), std::nullopt);
  EXPECT_EQ(placement.Quantity, 12);
}

// A number has to fill the whole text: the third case begins with a valid 1, but must not pass as
// a quantity followed by a second member.
TEST(RowBinding, NamesTheMemberThatDoesNotRead) {
  const struct {
    std::map<std::string, std::string, std::less<>> fields;
    std::string_view failed;
  } cases[] = {
      {{{"quantity", "1.5"}}, "quantity"},
      {{{"quantity", "twelve"}}, "quantity"},
      {{{"quantity", "1, \"item_id\": 2"}}, "quantity"},
      {{{"item_id", "not-an-id"}}, "item_id"},
  };
  for (const auto& c : cases) {
    PlaceItemRequest placement;
    EXPECT_EQ(DecodeFields(Row(c.fields), placement), c.failed);
  }
  CreateLocationRequest location;
  // An array is valid JSON, yet this member takes an object.
  const std::map<std::string, std::string, std::less<>> array = {{"coordinates", "[1,2]"}};
  EXPECT_EQ(DecodeFields(Row(array), location), "coordinates");
}

TEST(RowBinding, FailuresNameEachFieldWithItsDetailsLine) {
  const Validator validator;
  PlaceItemRequest placement;
  const auto failures = validator.Failures(placement);
  // Nil ids and a zero quantity make all three members fail.
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].name, "item_id");
  EXPECT_EQ(failures[2].name, "quantity");
  // Each line is the one the single-record routes give for that member.
  const auto details = validator.Validate(placement);
  ASSERT_TRUE(details);
  EXPECT_EQ(*details,
            failures[0].details + "\n" + failures[1].details + "\n" + failures[2].details);
  EXPECT_TRUE(validator.Failures(CreateItemRequest{"named", "", ""}).empty());
}

TEST(RowBinding, ColumnsAreTheRecordsJsonNames) {
  const auto names = JsonNames<ItemPlacement>();
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()),
            (std::vector<std::string_view>{"id", "organization_id", "item_id", "location_id",
                                           "quantity", "created_at"}));
}

}  // namespace
}  // namespace kb::models
