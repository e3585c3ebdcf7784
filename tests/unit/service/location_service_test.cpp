// The location service over a fake store, where it differs from the item
// service: the parent, the coordinates and the children. What the two share
// is in catalogue_service_test.cpp.
#include "service/location_service.hpp"

#include <gtest/gtest.h>

#include "service_harness.hpp"

namespace kb::service {
namespace {

using namespace fake;
using Lines = std::vector<std::string>;

// Drives the real location service against a recording fake store, so a test can compare what the
// caller gets back, what the store was handed and what was logged. Values set on the fake before a
// call decide its answer, and the journal can make a named store call fail. Requests carry a fixed
// address and type, and vary in name, parent and coordinates, of which the last two may be absent.
// The fixture is built anew for each test, so nothing set in one reaches another.
const Uuid kOrg = Id(1);
const Uuid kLocation = Id(3);
const Uuid kParent = Id(7);

models::CreateLocationRequest Request(std::string name, std::optional<Uuid> parent = {},
                                      std::optional<models::JSON> coordinates = {}) {
  models::CreateLocationRequest request;
  request.Name = std::move(name);
  request.Address = "1 Main St";
  request.Type = "shelf";
  request.ParentID = parent;
  request.Coordinates = std::move(coordinates);
  return request;
}

class LocationServiceTest : public ::testing::Test {
 protected:
  // Members are initialized in the order they stand: the fake is built on the journal and the
  // service on the fake, so neither may move above what it is built from.
  Journal journal;
  std::shared_ptr<FakeLocations> locations = std::make_shared<FakeLocations>(journal);
  StderrCapture log;
  std::shared_ptr<LocationService> service = NewLocationService(locations);

  // Each field an update replaces differs from what Request gives, so a value wrongly kept would
  // show: "bin" against "shelf", "Old street" against "1 Main St".
  static models::StorageLocation Stored() {
    models::StorageLocation location;
    location.ID = kLocation;
    location.OrganizationID = kOrg;
    location.ParentID = kParent;
    location.Name = "Old";
    location.Address = "Old street";
    location.Type = "bin";
    location.Coordinates = models::JSON{{"lat", 1}};
    location.CreatedAt = *Timestamp::Parse("2024-01-02T03:04:05Z");
    return location;
  }
};

TEST_F(LocationServiceTest, CreateStoresTheRequestsFields) {
  auto location = Await(service->CreateLocation(Context::Background(), kOrg,
                                                Request("Shelf", kParent, models::JSON{{"x", 2}})));
  ASSERT_TRUE(location) << location.error().message;
  EXPECT_EQ(location->ParentID, kParent);
  EXPECT_EQ(location->Name, "Shelf");
  EXPECT_EQ(location->Address, "1 Main St");
  EXPECT_EQ(location->Type, "shelf");
  EXPECT_EQ(location->Coordinates, (models::JSON{{"x", 2}}));
  ASSERT_EQ(locations->created.size(), 1u);
  EXPECT_EQ(locations->created[0].ParentID, kParent);
  EXPECT_EQ(locations->created[0].Coordinates, (models::JSON{{"x", 2}}));
}

TEST_F(LocationServiceTest, CreateWithoutCoordinatesHasNone) {
  auto location = Await(service->CreateLocation(Context::Background(), kOrg, Request("Shelf")));
  ASSERT_TRUE(location);
  EXPECT_FALSE(location->Coordinates);
  EXPECT_FALSE(location->ParentID);
}

// An update replaces all five fields: a parent or coordinates the request
// leaves out are cleared, ones it gives replace the stored ones.
TEST_F(LocationServiceTest, UpdateReplacesTheParentAndTheCoordinatesToo) {
  struct Case {
    const char* name;
    std::optional<Uuid> parent;
    std::optional<models::JSON> coordinates;
  };
  const Case cases[] = {
      {"left out", std::nullopt, std::nullopt},
      {"given", Id(8), models::JSON{{"x", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share the fixture's store, so the record is put back and the list of writes
    // emptied. Without that the second case would find two updates and fail the size check.
    locations->stored = Stored();
    locations->updated.clear();
    auto location = Await(service->UpdateLocation(Context::Background(), kLocation, kOrg,
                                                  Request("New", c.parent, c.coordinates)));
    ASSERT_TRUE(location) << location.error().message;
    EXPECT_EQ(location->Address, "1 Main St");
    EXPECT_EQ(location->Type, "shelf");
    EXPECT_EQ(location->ParentID, c.parent);
    EXPECT_EQ(location->Coordinates, c.coordinates);
    ASSERT_EQ(locations->updated.size(), 1u);
    EXPECT_EQ(locations->updated[0].Address, "1 Main St");
    EXPECT_EQ(locations->updated[0].ParentID, c.parent);
    EXPECT_EQ(locations->updated[0].Coordinates, c.coordinates);
  }
}

TEST_F(LocationServiceTest, ChildrenAreAskedOfTheParentInTheCallersOrganization) {
  locations->list = std::vector<models::StorageLocation>{Stored()};
  auto children = Await(service->GetChildren(Context::Background(), kParent, kOrg));
  // Two layers are unwrapped here: the result, which may be an error, and the list inside it,
  // which may be absent.
  ASSERT_TRUE(children && *children);
  EXPECT_EQ((*children)->size(), 1u);
  const std::vector<Call> asked = journal.Of("locations.GetChildren");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].ids, std::vector<Uuid>{kParent});
  EXPECT_EQ(asked[0].org, kOrg);

  locations->list.reset();
  auto none = Await(service->GetChildren(Context::Background(), kParent, kOrg));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "the absent list stays absent";

  journal.FailOn("locations.GetChildren", "failed to query child locations: down");
  auto failed = Await(service->GetChildren(Context::Background(), kParent, kOrg));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to query child locations: down");
  // One line for three calls: neither the list found nor the absent one may leave a warning or an
  // error.
  EXPECT_EQ(Problems(log.Lines()),
            Lines{Failure("Failed to get children: failed to query child locations: down")});
}

}  // namespace
}  // namespace kb::service
