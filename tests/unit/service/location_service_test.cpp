// The location service over a fake store: the store calls of each operation
// in order, what it answers, and the service logger's lines, for the success
// and for a failure at each step.
#include "service/location_service.hpp"

#include <gtest/gtest.h>

#include "service_harness.hpp"

namespace kb::service {
namespace {

using namespace fake;
using Lines = std::vector<std::string>;

// Each id in this group has a different number, so two ids passed in the wrong order give a
// journal line that doesn't match.
const Uuid kOrg = Id(1);
const Uuid kLocation = Id(3);
const Uuid kParent = Id(7);
// Variables at namespace scope in one file are set up in the order they are written, so these
// strings must stay below the ids they are made from.
const std::string O = Show(kOrg), L = Show(kLocation), Parent = Show(kParent);

// Both optional arguments are empty by default, so Request("New") stands for a request that omits
// the parent and the coordinates. The update test relies on this to see them cleared.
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

// GoogleTest builds a new fixture for each test, so the journal, the fake's records and the caught
// log all start empty.
class LocationServiceTest : public ::testing::Test {
 protected:
  // Declared before the fake, which keeps a reference to it. Members are destroyed in reverse
  // order, so the journal outlives the fixture's own hold on the fake.
  Journal journal;
  std::shared_ptr<FakeLocations> locations = std::make_shared<FakeLocations>(journal);
  StderrCapture log;
  std::shared_ptr<LocationService> service = NewLocationService(locations);

  // The name, address and type differ from what Request fills in, and the parent and coordinates
  // are set. A test can therefore tell a kept value from a replaced or cleared one.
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

TEST_F(LocationServiceTest, CreateAssignsTheSystemFieldsAndStoresTheRequest) {
  // Taken before the call as a lower bound for CreatedAt. The check compares whole seconds with
  // >=, because both readings can fall in the same second.
  const Timestamp before = Timestamp::Now();
  auto location = Await(service->CreateLocation(Context::Background(), kOrg,
                                                Request("Shelf", kParent, models::JSON{{"x", 2}})));
  // ASSERT ends the test here on failure, so the lines below never dereference a result that holds
  // an error.
  ASSERT_TRUE(location) << location.error().message;
  // The service picks the id itself, so the test can only check that it isn't the default one. The
  // expected journal and log lines are then built from the returned id.
  EXPECT_NE(location->ID, Uuid());
  EXPECT_EQ(location->OrganizationID, kOrg);
  EXPECT_EQ(location->ParentID, kParent);
  EXPECT_EQ(location->Name, "Shelf");
  EXPECT_EQ(location->Address, "1 Main St");
  EXPECT_EQ(location->Type, "shelf");
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces. The Lines{...} lists with several entries need them for the same reason.
  EXPECT_EQ(location->Coordinates, (models::JSON{{"x", 2}}));
  EXPECT_GE(location->CreatedAt.unix_seconds, before.unix_seconds);
  ASSERT_EQ(locations->created.size(), 1u);
  // The record handed to the store and the one given to the caller must carry the same id, or the
  // caller couldn't look it up later.
  EXPECT_EQ(locations->created[0].ID, location->ID);
  const std::string id = Show(location->ID);
  EXPECT_EQ(journal.calls, Lines{"locations.Create " + id});
  EXPECT_EQ(log.Lines(), (Lines{Info("Creating location for organization: " + O),
                                Info("Location created successfully: " + id)}));
}

TEST_F(LocationServiceTest, CreateWithoutCoordinatesHasNone) {
  auto location = Await(service->CreateLocation(Context::Background(), kOrg, Request("Shelf")));
  ASSERT_TRUE(location);
  EXPECT_FALSE(location->Coordinates);
  EXPECT_FALSE(location->ParentID);
}

TEST_F(LocationServiceTest, CreateGivesTheStoreErrorBackUnchanged) {
  // The key must equal the name the fake passes to Answer, without the arguments that follow it in
  // the journal. A misspelt key would simply never fail.
  journal.FailOn("locations.Create", "failed to create storage location: boom");
  auto location = Await(service->CreateLocation(Context::Background(), kOrg, Request("Shelf")));
  ASSERT_FALSE(location);
  // The caller gets the store's text as it is. The prefix "Failed to create location: " appears
  // only in the log line, so the words seem doubled there but not here.
  EXPECT_EQ(location.error().message, "failed to create storage location: boom");
  EXPECT_EQ(log.Lines(),
            (Lines{Info("Creating location for organization: " + O),
                   Failure("Failed to create location: failed to create storage location: boom")}));
}

TEST_F(LocationServiceTest, ReadsForwardTheStoresAnswerAndFailures) {
  locations->stored = Stored();
  // The fake answers both GetLocations and GetChildren from this one list.
  locations->list = std::vector<models::StorageLocation>{Stored()};
  auto location = Await(service->GetLocation(Context::Background(), kLocation, kOrg));
  ASSERT_TRUE(location);
  EXPECT_EQ(location->Name, "Old");
  auto all = Await(service->GetLocations(Context::Background(), kOrg));
  // Two layers are checked: the Result holds a value, and the list inside it is present. An absent
  // list would pass the first check alone.
  ASSERT_TRUE(all && *all);
  auto children = Await(service->GetChildren(Context::Background(), kParent, kOrg));
  ASSERT_TRUE(children && *children);
  // A failure stays in force once set, so these three come after the successful round. From here
  // on, each of the three reads fails.
  journal.FailOn("locations.GetByID", "storage location not found");
  journal.FailOn("locations.GetByOrganization", "failed to query locations: down");
  journal.FailOn("locations.GetChildren", "failed to query child locations: down");
  EXPECT_FALSE(Await(service->GetLocation(Context::Background(), kLocation, kOrg)));
  EXPECT_FALSE(Await(service->GetLocations(Context::Background(), kOrg)));
  auto failed = Await(service->GetChildren(Context::Background(), kParent, kOrg));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to query child locations: down");

  const Lines once{"locations.GetByID " + L + " " + O, "locations.GetByOrganization " + O,
                   "locations.GetChildren " + Parent + " " + O};
  // The fake notes a call before it looks for a failure, so the failing round leaves the same
  // three lines as the successful one and the journal holds six.
  Lines twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(journal.calls, twice);
  const std::string getOne = Info("Getting location: " + L + " for organization: " + O);
  const std::string getAll = Info("Getting all locations for organization: " + O);
  const std::string getChildren =
      Info("Getting children for location: " + Parent + " in organization: " + O);
  // A successful read logs only its start line. The first round thus gives three lines and the
  // second gives three pairs of start and failure, nine in all.
  EXPECT_EQ(log.Lines(),
            (Lines{getOne, getAll, getChildren, getOne,
                   Failure("Failed to get location: storage location not found"), getAll,
                   Failure("Failed to get locations: failed to query locations: down"), getChildren,
                   Failure("Failed to get children: failed to query child locations: down")}));
}

// Update first reads the stored location, overwrites the fields the request carries and then
// writes the result back. The request is a full replacement, so leaving a field out clears it
// rather than keeping it.
TEST_F(LocationServiceTest, UpdateReplacesAllFiveFieldsAndKeepsTheRest) {
  locations->stored = Stored();
  auto location =
      Await(service->UpdateLocation(Context::Background(), kLocation, kOrg, Request("New")));
  ASSERT_TRUE(location) << location.error().message;
  EXPECT_EQ(location->ID, kLocation);
  EXPECT_EQ(location->OrganizationID, kOrg);
  EXPECT_EQ(location->Name, "New");
  EXPECT_EQ(location->Address, "1 Main St");
  EXPECT_EQ(location->Type, "shelf");
  EXPECT_FALSE(location->ParentID) << "an omitted parent is cleared";
  EXPECT_FALSE(location->Coordinates) << "omitted coordinates are cleared";
  // Stored() parses a fixed text, so calling it again gives the same time that was put in the
  // fake.
  EXPECT_EQ(location->CreatedAt, Stored().CreatedAt);
  // The answer alone wouldn't prove what was written, so the record that reached the store is
  // checked as well.
  ASSERT_EQ(locations->updated.size(), 1u);
  EXPECT_EQ(locations->updated[0].Name, "New");
  EXPECT_FALSE(locations->updated[0].ParentID);
  EXPECT_EQ(journal.calls, (Lines{"locations.GetByID " + L + " " + O, "locations.Update " + L}));
  EXPECT_EQ(log.Lines(), (Lines{Info("Updating location: " + L + " for organization: " + O),
                                Info("Location updated successfully: " + L)}));
}

TEST_F(LocationServiceTest, UpdateStopsAtTheFailingStep) {
  struct Case {
    const char* failing;
    const char* message;
    Lines calls;
    std::string logged;
  };
  // Both steps fail with the same message, so only the calls made and the prefix of the log line
  // tell them apart. When the look-up fails, locations.Update must not appear.
  const Case cases[] = {
      {"locations.GetByID",
       "storage location not found",
       {"locations.GetByID " + L + " " + O},
       Failure("Failed to get location for update: storage location not found")},
      {"locations.Update",
       "storage location not found",
       {"locations.GetByID " + L + " " + O, "locations.Update " + L},
       Failure("Failed to update location: storage location not found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // This hides the fixture's journal. Each case needs its own, since calls and failures left
    // over from the case before would spoil the comparison.
    Journal journal;
    journal.FailOn(c.failing, c.message);
    auto fake = std::make_shared<FakeLocations>(journal);
    fake->stored = Stored();
    // The fixture's capture already holds descriptor 2. This one saves that state, takes over for
    // a single case and puts it back at the end of the loop body, so the log lines of the two
    // cases stay apart.
    StderrCapture capture;
    // The service is a temporary, and it lives until the end of this whole statement. Await runs
    // the call to its end inside the statement, so the service is still there while the coroutine
    // uses it.
    auto location = Await(NewLocationService(fake)->UpdateLocation(Context::Background(), kLocation,
                                                                   kOrg, Request("New")));
    ASSERT_FALSE(location);
    EXPECT_EQ(location.error().message, c.message);
    EXPECT_EQ(journal.calls, c.calls);
    EXPECT_EQ(capture.Lines(),
              (Lines{Info("Updating location: " + L + " for organization: " + O), c.logged}));
  }
}

TEST_F(LocationServiceTest, DeletePassesTheActorAndLogsTheOutcome) {
  // The fake writes only the email after " by ", so the journal line shows who acted but not the
  // actor's id.
  const models::Actor actor{Id(9), "admin@example.com"};
  ASSERT_TRUE(Await(service->DeleteLocation(Context::Background(), kLocation, kOrg, actor)));
  // Set after the first delete so that the first succeeds and the second fails. The journal line
  // is the same for both, and only the log and the answer differ.
  journal.FailOn("locations.Delete", "storage location not found");
  auto failed = Await(service->DeleteLocation(Context::Background(), kLocation, kOrg, actor));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "storage location not found");
  const std::string call = "locations.Delete " + L + " " + O + " by admin@example.com";
  EXPECT_EQ(journal.calls, (Lines{call, call}));
  const std::string start = Info("Deleting location: " + L + " for organization: " + O);
  EXPECT_EQ(log.Lines(), (Lines{start, Info("Location deleted successfully: " + L), start,
                                Failure("Failed to delete location: storage location not found")}));
}

}  // namespace
}  // namespace kb::service
