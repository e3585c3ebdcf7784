// JSON forms of the records.
#include "models/json_forms.hpp"

#include <gtest/gtest.h>

namespace kb::models {
namespace {

// Builds records by hand and compares their ToJson text, mostly as a whole, so member order,
// escaping and the treatment of absent values are all pinned. Id and Location supply the shared
// values; Location leaves out the parent and the coordinates, which the tests add where they need
// them. The difference between a member left out, written as null and written as an empty list
// depends on the member, and several tests exist for that alone.
Uuid Id(std::string_view text) { return *Uuid::Parse(text); }

constexpr std::string_view kLocationId = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kOrgId = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kParentId = "33333333-3333-4333-8333-333333333333";
// 2026-12-22T14:30:00.5+01:00
constexpr Timestamp kCreated{1'797'946'200, 500'000'000, 3600};

StorageLocation Location() {
  StorageLocation location;
  location.ID = Id(kLocationId);
  location.OrganizationID = Id(kOrgId);
  location.Name = "Shelf <A>";
  location.Address = "Hall 1";
  location.Type = "shelf";
  location.CreatedAt = kCreated;
  return location;
}

TEST(JsonFormsTest, LocationWithoutParentOrCoordinates) {
  // The two absent values are treated differently: parent_id is left out altogether, while
  // coordinates is written as null.
  EXPECT_EQ(ToJson(Location()),
            R"({"id":"11111111-1111-4111-8111-111111111111",)"
            R"("organization_id":"22222222-2222-4222-8222-222222222222",)"
            R"("name":"Shelf \u003cA\u003e","address":"Hall 1","type":"shelf",)"
            R"("coordinates":null,"created_at":"2026-12-22T14:30:00.5+01:00"})");
}

TEST(JsonFormsTest, LocationWithParentAndCoordinates) {
  StorageLocation location = Location();
  location.ParentID = Id(kParentId);
  location.Coordinates = JSON{{"lng", 13.4}, {"lat", 52.5}};
  // The same second as kCreated, but without a fraction and with offset 0. It is written as
  // 13:30:00Z, where kCreated, an hour ahead, reads 14:30:00.5+01:00.
  location.CreatedAt = {1'797'946'200, 0, 0};
  EXPECT_EQ(ToJson(location),
            R"({"id":"11111111-1111-4111-8111-111111111111",)"
            R"("organization_id":"22222222-2222-4222-8222-222222222222",)"
            R"("parent_id":"33333333-3333-4333-8333-333333333333",)"
            R"("name":"Shelf \u003cA\u003e","address":"Hall 1","type":"shelf",)"
            R"("coordinates":{"lat":52.5,"lng":13.4},"created_at":"2026-12-22T13:30:00Z"})");
}

TEST(JsonFormsTest, UserHasNoPasswordHash) {
  User user;
  user.ID = Id(kLocationId);
  user.OrganizationID = Id(kOrgId);
  user.Email = "a@b.co";
  user.PasswordHash = "$2a$10$secret";
  user.Role = "admin";
  user.CreatedAt = kCreated;
  const std::string json = ToJson(user);
  // Looks for the hash's value as well as for a member name, so the hash would also be noticed
  // under another name.
  EXPECT_EQ(json.find("secret"), std::string::npos);
  EXPECT_EQ(json.find("password"), std::string::npos);
  EXPECT_EQ(json, R"({"id":"11111111-1111-4111-8111-111111111111",)"
                  R"("organization_id":"22222222-2222-4222-8222-222222222222",)"
                  R"("email":"a@b.co","role":"admin","created_at":"2026-12-22T14:30:00.5+01:00"})");
}

TEST(JsonFormsTest, SearchResponseLists) {
  // A list that was never set is written as null, while one that is set but has no rows is written
  // as [].
  SearchResponse absent;
  EXPECT_EQ(ToJson(absent), R"({"items":null,"total_count":0})");

  SearchResponse empty;
  empty.Items.emplace();
  EXPECT_EQ(ToJson(empty), R"({"items":[],"total_count":0})");

  ItemWithLocation row;
  row.Item.ID = Id(kLocationId);
  row.Item.OrganizationID = Id(kOrgId);
  row.Item.Name = "Bolt";
  row.Item.CreatedAt = {1'797'946'200, 0, 0};
  row.Location = Location();
  row.Quantity = -7;
  SearchResponse one;
  one.Items.emplace().push_back(row);
  one.TotalCount = 1;
  // The nested location is expected to be exactly what ToJson gives for it alone. The item's unset
  // description and category appear as empty texts and are not left out.
  EXPECT_EQ(ToJson(one),
            R"({"items":[{"item":{"id":"11111111-1111-4111-8111-111111111111",)"
            R"("organization_id":"22222222-2222-4222-8222-222222222222",)"
            R"("name":"Bolt","description":"","category":"","created_at":"2026-12-22T13:30:00Z"},)"
            R"("location":)" +
                ToJson(Location()) + R"(,"quantity":-7}],"total_count":1})");
}

TEST(JsonFormsTest, PlacementAndLoginResponse) {
  // The ids not set here stay zero and are written out as all-zero ids, neither null nor missing.
  ItemPlacement placement;
  placement.ID = Id(kLocationId);
  placement.Quantity = 9'223'372'036'854'775'807;
  placement.CreatedAt = {1'797'946'200, 0, 0};
  EXPECT_EQ(ToJson(placement),
            R"({"id":"11111111-1111-4111-8111-111111111111",)"
            R"("organization_id":"00000000-0000-0000-0000-000000000000",)"
            R"("item_id":"00000000-0000-0000-0000-000000000000",)"
            R"("location_id":"00000000-0000-0000-0000-000000000000",)"
            R"("quantity":9223372036854775807,"created_at":"2026-12-22T13:30:00Z"})");

  LoginResponse login;
  login.Token = "t.k.n";
  // The user and the organization in a login answer are short forms: no created_at in either, and
  // no organization_id in the user.
  login.User = {Id(kLocationId), "a@b.co", "admin"};
  login.Organization = {Id(kOrgId), "Acme & Co", ""};
  EXPECT_EQ(ToJson(login),
            R"({"token":"t.k.n","user":{"id":"11111111-1111-4111-8111-111111111111",)"
            R"("email":"a@b.co","role":"admin"},)"
            R"("organization":{"id":"22222222-2222-4222-8222-222222222222",)"
            R"("name":"Acme \u0026 Co","type":""}})");
}

TEST(JsonFormsTest, OrganizationSettings) {
  Organization org;
  org.Name = "Acme";
  org.CreatedAt = {1'797'946'200, 0, 0};
  // Only the settings part is searched for, with its trailing comma, so the other members do not
  // matter here.
  EXPECT_NE(ToJson(org).find(R"("settings":null,)"), std::string::npos);
  // An empty object inside the settings is kept as {}, and the keys are sorted, a before b.
  org.Settings = JSON{{"b", 1}, {"a", JSON{}}};
  EXPECT_NE(ToJson(org).find(R"("settings":{"a":{},"b":1},)"), std::string::npos);
}

TEST(JsonFormsTest, TemplatesAndTheirApplication) {
  LocationTemplate made;
  made.ID = Id(kLocationId);
  made.Name = "Racks";
  made.BuiltIn = true;
  // The outer node has an address whose quotes need escaping. The inner one has none, so its
  // address member is left out, while its empty children are still written as [].
  made.Nodes = {TemplateNode{
      "Rack {A-B}", "rack", "Hall \"1\"", {TemplateNode{"Shelf", "shelf", std::nullopt, {}}}}};
  // Set by hand, since ToJson only writes it. It fits the nodes: Rack {A-B} names two racks with
  // one shelf each, 2 + 2 = 4.
  made.LocationCount = 4;
  made.CreatedAt = kCreated;
  EXPECT_EQ(ToJson(made),
            R"({"id":"11111111-1111-4111-8111-111111111111","name":"Racks","description":"",)"
            R"("built_in":true,"nodes":[{"name":"Rack {A-B}","type":"rack",)"
            R"("address":"Hall \"1\"","children":[{"name":"Shelf","type":"shelf",)"
            R"("children":[]}]}],"location_count":4,"created_at":"2026-12-22T14:30:00.5+01:00"})");
  made.BuiltIn = false;
  EXPECT_NE(ToJson(made).find(R"("built_in":false)"), std::string::npos);

  EXPECT_EQ(ToJson(TemplateApplied{2, {Id(kLocationId), Id(kOrgId)}}),
            R"({"created":2,"root_ids":["11111111-1111-4111-8111-111111111111",)"
            R"("22222222-2222-4222-8222-222222222222"]})");
  // Unlike the search response's items, an empty names list is written as [] and not as null.
  EXPECT_EQ(ToJson(TemplateDryRun{0, {}}), R"({"would_create":0,"names":[]})");
  EXPECT_EQ(ToJson(NamesTaken{"Location names already taken", {"A", "B"}}),
            R"({"error":"Location names already taken","names":["A","B"]})");
}

}  // namespace
}  // namespace kb::models
