// The names a descriptor gives its members: identifiers in snake case, runs of
// capitals kept as one word, a form's own name winning over the derived one.
#include "models/record_form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "models/records_metadata.hpp"

namespace kb::models {

// Described in the records' own namespace, as every record is.
struct Sample {
  int ID = 0;
  int OrganizationID = 0;
  int NewLocationID = 0;
  int Page2Size = 0;
  int URLPath = 0;
  int Query = 0;
};
KB_DESCRIBE_RECORD(Sample, (ID, OrganizationID, NewLocationID, Page2Size, URLPath, Query))
template <>
inline constexpr FieldForm kFieldForm<&Sample::Query> = Named("q");

namespace {

template <class R>
std::vector<std::string> Names() {
  std::vector<std::string> names;
  ForEachField<R>([&](auto field) { names.emplace_back(kNameOf<decltype(field)>); });
  return names;
}

template <class R>
std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  ForEachField<R>([&](auto field) { keys.emplace_back(kKeyOf<decltype(field)>); });
  return keys;
}

TEST(RecordFormTest, DerivedAndOwnNames) {
  EXPECT_EQ(Names<Sample>(), (std::vector<std::string>{"id", "organization_id", "new_location_id",
                                                       "page2_size", "urlpath", "q"}));
  EXPECT_EQ(Keys<Sample>().front(), R"("id":)");
  EXPECT_EQ(Keys<Sample>().back(), R"("q":)");
  EXPECT_EQ(kRecordName<Sample>, "Sample");
}

TEST(RecordFormTest, RecordsKeepTheirNames) {
  EXPECT_EQ(Names<StockMovement>(),
            (std::vector<std::string>{"id", "kind", "placement_id", "item_id", "from_location_id",
                                      "to_location_id", "quantity_before", "quantity_after",
                                      "user_id", "user_email", "created_at", "api_key_id"}));
  EXPECT_EQ(Names<SearchRequest>(),
            (std::vector<std::string>{"q", "category", "address", "page", "page_size"}));
}

TEST(RecordFormTest, IndexOfAMember) {
  static_assert(IndexOf(&Sample::ID) == 0);
  static_assert(IndexOf(&StorageLocation::Coordinates) == 6);
  EXPECT_EQ(IndexOf(&StorageLocation::CreatedAt), 7);
  EXPECT_EQ(IndexOf(&Sample::Query), 5);
}

}  // namespace
}  // namespace kb::models
