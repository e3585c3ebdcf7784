// The operations service over fake stores: for every operation, the store
// calls in order, the answer and the service logger's lines, when it succeeds
// and when each of its steps fails (a failing step ends the operation with
// the store's error unchanged, and nothing after it runs).
#include "service/operations_service.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "service_harness.hpp"

namespace kb::service {
namespace {

using namespace fake;
using Lines = std::vector<std::string>;

// kLocation is where an operation puts or looks for something, and kOldLocation is where the
// stored placement already lies. They must differ for the move test to tell the two apart.
const Uuid kOrg = Id(1);
const Uuid kItem = Id(2);
const Uuid kLocation = Id(3);
const Uuid kPlacement = Id(4);
const Uuid kOldLocation = Id(5);
const Uuid kUser = Id(6);
// Built from the ids above, so these must stay below them: variables in one file are set up in the
// order written.
const std::string O = Show(kOrg), I = Show(kItem), L = Show(kLocation), P = Show(kPlacement),
                  OldL = Show(kOldLocation);
const models::Actor kActor{kUser, "clerk@example.com"};

// The stores of one run, the service over them and the caught log lines.
struct Stores {
  // Must stay the first member, since every fake is built with a reference to it. The service
  // comes last because it takes the four fakes.
  Journal journal;
  std::shared_ptr<FakePlacements> placements = std::make_shared<FakePlacements>(journal);
  std::shared_ptr<FakeItems> items = std::make_shared<FakeItems>(journal);
  std::shared_ptr<FakeLocations> locations = std::make_shared<FakeLocations>(journal);
  std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>(journal);
  std::shared_ptr<OperationsService> service =
      NewOperationsService(placements, items, locations, history);

  // Only the placement gets real values. The stored item and location stay as default objects,
  // which is enough for a look-up to succeed because the fakes don't compare ids.
  Stores() {
    placements->stored.ID = kPlacement;
    placements->stored.OrganizationID = kOrg;
    placements->stored.ItemID = kItem;
    placements->stored.LocationID = kOldLocation;
    placements->stored.Quantity = 5;
  }
};

// One run of an operation: the step that fails (none for success), the store
// calls made, the log lines written.
struct StepCase {
  const char* failing;  // "" for the successful run
  Lines calls;
  Lines logged;
};

// Runs operation for each case and checks the outcome: success, or the
// failing store's error unchanged.
void CheckSteps(const std::function<Result<void>(OperationsService&)>& operation,
                const std::vector<StepCase>& cases) {
  // Stores are built anew for each case, so a failure set for one step can't reach the next case
  // and the journal starts empty.
  for (const StepCase& c : cases) {
    // Names the case in a failure report, because the checks below are the same lines for every
    // case. An empty string would say nothing, so "success" takes its place.
    SCOPED_TRACE(*c.failing ? c.failing : "success");
    Stores stores;
    // The text names the step, as in "cause at items.GetByID". If an operation gave back the error
    // of another step, the message would not match.
    const std::string cause = std::string("cause at ") + c.failing;
    // Looks at the first character of the string, which is the ending null for "", so nothing is
    // set to fail in the successful run.
    if (*c.failing) stores.journal.FailOn(c.failing, cause);
    StderrCapture log;
    const Result<void> outcome = operation(*stores.service);
    if (*c.failing) {
      // An ASSERT in this function only returns from CheckSteps. The cases after it are skipped,
      // but the test that called it goes on.
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, cause);
    } else {
      // GoogleTest evaluates the streamed part only when the check fails, so error() is never
      // asked of a successful outcome.
      EXPECT_TRUE(outcome) << outcome.error().message;
    }
    // Compares the whole list, so an extra call after the failing step is caught as well as a
    // missing or reordered one.
    EXPECT_EQ(stores.journal.calls, c.calls);
    EXPECT_EQ(log.Lines(), c.logged);
  }
}

// Drops the value and keeps only success or the error, so that operations with different answer
// types fit the one function type that CheckSteps takes.
template <class T>
Result<void> Outcome(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// The two look-ups are independent and run together, so both are made even
// when the item is missing; their failures are read item first, and only
// the first is logged.
TEST(OperationsService, PlaceItemLooksUpTheItemAndTheLocationTogetherThenPlaces) {
  const std::string start =
      Info("Placing item: " + I + " in location: " + L + " for organization: " + O);
  const std::string getItem = "items.GetByID " + I + " " + O;
  const std::string getLocation = "locations.GetByID " + L + " " + O;
  std::string placedId;
  auto place = [&placedId](OperationsService& service) {
    models::PlaceItemRequest request;
    request.ItemID = kItem;
    request.LocationID = kLocation;
    request.Quantity = 7;
    auto placed = Await(service.PlaceItem(Context::Background(), kOrg, request, kActor));
    if (placed) placedId = Show(placed->ID);
    return Outcome(placed);
  };
  // The new id is known only after the run; the successful case is checked
  // by itself below.
  CheckSteps(place,
             {
                 {"items.GetByID",
                  {getItem, getLocation},
                  {start, Failure("Item not found or not accessible: cause at items.GetByID")}},
                 {"locations.GetByID",
                  {getItem, getLocation},
                  {start, Failure("Location not found or not accessible: cause at "
                                  "locations.GetByID")}},
             });

  // The journal and the success line both contain the id the service makes up, so this run builds
  // its expected lines from the answer instead of going through CheckSteps.
  Stores stores;
  StderrCapture log;
  const Timestamp before = Timestamp::Now();
  models::PlaceItemRequest request;
  request.ItemID = kItem;
  request.LocationID = kLocation;
  request.Quantity = 7;
  auto placed = Await(stores.service->PlaceItem(Context::Background(), kOrg, request, kActor));
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_NE(placed->ID, Uuid());
  EXPECT_EQ(placed->OrganizationID, kOrg);
  EXPECT_EQ(placed->ItemID, kItem);
  EXPECT_EQ(placed->LocationID, kLocation);
  EXPECT_EQ(placed->Quantity, 7);
  // Whole seconds are compared, and the record may be made in the same second as the reading
  // before it, hence >=.
  EXPECT_GE(placed->CreatedAt.unix_seconds, before.unix_seconds);
  ASSERT_EQ(stores.placements->placed.size(), 1u);
  // The stored record and the answer must share the id, which the journal line then repeats.
  EXPECT_EQ(stores.placements->placed[0].ID, placed->ID);
  const std::string id = Show(placed->ID);
  // The two look-ups may run together, but the test fixes the order in which they reach the
  // stores: item, then location, and the placement last.
  EXPECT_EQ(stores.journal.calls,
            (Lines{getItem, getLocation, "placements.PlaceItem " + id + " by clerk@example.com"}));
  EXPECT_EQ(log.Lines(), (Lines{start, Info("Item placed successfully: " + id)}));

  // The last step also has the new id in its journal line, and a refused call gives no record to
  // read it from. So only the number of calls is checked: two look-ups and the attempt to place.
  Stores failing;
  failing.journal.FailOn("placements.PlaceItem", "failed to place item: refused");
  // Starts a second capture while the first still holds descriptor 2. The lines of the first run
  // have already been compared, and these go to a file of their own.
  StderrCapture failedLog;
  auto refused = Await(failing.service->PlaceItem(Context::Background(), kOrg, request, kActor));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "failed to place item: refused");
  ASSERT_EQ(failing.journal.calls.size(), 3u);
  // The words appear twice because the service puts its own prefix before the store's message,
  // which happens to begin the same way.
  EXPECT_EQ(failedLog.Lines(),
            (Lines{start, Failure("Failed to place item: failed to place item: refused")}));
}

TEST(OperationsService, MoveItemLogsTheLocationThePlacementHadBefore) {
  // The start line can name only the target. The old location is known once the placement has been
  // read, so it turns up only in the success line.
  const std::string start =
      Info("Moving item placement: " + P + " to location: " + L + " for organization: " + O);
  const std::string getPlacement = "placements.GetByID " + P + " " + O;
  const std::string getLocation = "locations.GetByID " + L + " " + O;
  const std::string move = "placements.MoveItem " + P + " " + L + " " + O + " by clerk@example.com";
  // Unlike PlaceItem, the look-ups run one after the other: when the placement is missing, the
  // location is never asked for. A change that ran them together would break the second case.
  CheckSteps(
      [](OperationsService& service) {
        return Await(service.MoveItem(Context::Background(), kPlacement, kLocation, kOrg, kActor));
      },
      {
          {"",
           {getPlacement, getLocation, move},
           {start, Info("Item moved successfully from location: " + OldL + " to: " + L)}},
          {"placements.GetByID",
           {getPlacement},
           {start, Failure("Item placement not found or not accessible: cause at "
                           "placements.GetByID")}},
          {"locations.GetByID",
           {getPlacement, getLocation},
           {start, Failure("New location not found or not accessible: cause at "
                           "locations.GetByID")}},
          {"placements.MoveItem",
           {getPlacement, getLocation, move},
           {start, Failure("Failed to move item: cause at placements.MoveItem")}},
      });
}

TEST(OperationsService, UpdateQuantityLooksUpThePlacementFirst) {
  // The number 42 differs from the 5 in the stored placement, so a service that logged or wrote
  // back the old quantity would fail here.
  const std::string start =
      Info("Updating quantity for placement: " + P + " to: 42 in organization: " + O);
  const std::string getPlacement = "placements.GetByID " + P + " " + O;
  const std::string update =
      "placements.UpdateQuantity " + P + " 42 " + O + " by clerk@example.com";
  // The new quantity must appear in the call to the store as well as in the start line. If the
  // look-up fails, no update is sent.
  CheckSteps(
      [](OperationsService& service) {
        return Await(service.UpdateQuantity(Context::Background(), kPlacement, 42, kOrg, kActor));
      },
      {
          {"",
           {getPlacement, update},
           {start, Info("Quantity updated successfully for placement: " + P)}},
          {"placements.GetByID",
           {getPlacement},
           {start, Failure("Item placement not found or not accessible: cause at "
                           "placements.GetByID")}},
          {"placements.UpdateQuantity",
           {getPlacement, update},
           {start, Failure("Failed to update quantity: cause at placements.UpdateQuantity")}},
      });
}

TEST(OperationsService, DeletePlacementLooksUpThePlacementFirst) {
  // The start line is written before the look-up, so it is there even when the placement turns out
  // to be missing.
  const std::string start = Info("Deleting placement: " + P + " for organization: " + O);
  const std::string getPlacement = "placements.GetByID " + P + " " + O;
  const std::string remove = "placements.Delete " + P + " " + O + " by clerk@example.com";
  // The placement is read before it is deleted, so a missing one is reported as not found or not
  // accessible, and the delete is never sent.
  CheckSteps(
      [](OperationsService& service) {
        return Await(service.DeletePlacement(Context::Background(), kPlacement, kOrg, kActor));
      },
      {
          {"", {getPlacement, remove}, {start, Info("Placement deleted successfully: " + P)}},
          {"placements.GetByID",
           {getPlacement},
           {start, Failure("Item placement not found or not accessible: cause at "
                           "placements.GetByID")}},
          {"placements.Delete",
           {getPlacement, remove},
           {start, Failure("Failed to delete placement: cause at placements.Delete")}},
      });
}

TEST(OperationsService, PlacementListsLookUpTheirOwnerFirst) {
  const std::string itemStart =
      Info("Getting placements for item: " + I + " in organization: " + O);
  const std::string getItem = "items.GetByID " + I + " " + O;
  const std::string byItem = "placements.GetByItem " + I + " " + O;
  // A successful list writes no closing line, so its log holds only the start. Outcome drops the
  // list here, and the next test looks at its contents.
  CheckSteps(
      [](OperationsService& service) {
        return Outcome(Await(service.GetItemPlacements(Context::Background(), kItem, kOrg)));
      },
      {
          {"", {getItem, byItem}, {itemStart}},
          {"items.GetByID",
           {getItem},
           {itemStart, Failure("Item not found or not accessible: cause at items.GetByID")}},
          {"placements.GetByItem",
           {getItem, byItem},
           {itemStart, Failure("Failed to get item placements: cause at placements.GetByItem")}},
      });

  const std::string locationStart =
      Info("Getting placements for location: " + L + " in organization: " + O);
  const std::string getLocation = "locations.GetByID " + L + " " + O;
  const std::string byLocation = "placements.GetByLocation " + L + " " + O;
  // The same three cases for a location. The owner is now looked up in the locations store and the
  // list comes from GetByLocation, so a mix-up of the two paths shows in the journal.
  CheckSteps(
      [](OperationsService& service) {
        return Outcome(
            Await(service.GetLocationPlacements(Context::Background(), kLocation, kOrg)));
      },
      {
          {"", {getLocation, byLocation}, {locationStart}},
          {"locations.GetByID",
           {getLocation},
           {locationStart,
            Failure("Location not found or not accessible: cause at locations.GetByID")}},
          {"placements.GetByLocation",
           {getLocation, byLocation},
           {locationStart,
            Failure("Failed to get location placements: cause at placements.GetByLocation")}},
      });
}

TEST(OperationsService, PlacementListsComeBackAsTheStoreGaveThem) {
  Stores stores;
  StderrCapture log;
  // The fake's list hasn't been set yet, so it is absent. This is a successful answer and must not
  // become an error or an empty list.
  auto none = Await(stores.service->GetItemPlacements(Context::Background(), kItem, kOrg));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "the absent list stays absent";
  // Both list calls of the fake answer from this field, so setting it once also serves the look-up
  // by location.
  stores.placements->list = std::vector<models::ItemPlacement>{stores.placements->stored};
  auto some = Await(stores.service->GetLocationPlacements(Context::Background(), kLocation, kOrg));
  ASSERT_TRUE(some && *some);
  ASSERT_EQ((*some)->size(), 1u);
  // The first star opens the Result and the second the optional list, and then the index picks the
  // placement.
  EXPECT_EQ((**some)[0].ID, kPlacement);
}

TEST(OperationsService, SearchLogsTheQueryOnlyAndAnswersThePage) {
  Stores stores;
  // The total is 41 while the page holds 2 items, so a service that counted the items instead of
  // passing the store's total on would be caught.
  stores.placements->page.totalCount = 41;
  stores.placements->page.items = std::vector<models::ItemWithLocation>(2);
  StderrCapture log;
  models::SearchRequest request;
  request.Query = "bolt";
  request.Category = "Tools";
  request.Address = "Main";
  // Page 3 with 20 per page skips the first two pages: (3 - 1) * 20 = 40, the offset expected in
  // the journal line below.
  request.Page = 3;
  request.PageSize = 20;
  auto found = Await(stores.service->Search(Context::Background(), kOrg, request));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->TotalCount, 41);
  ASSERT_TRUE(found->Items);
  EXPECT_EQ(found->Items->size(), 2u);
  stores.journal.FailOn("placements.Search", "failed to search items with locations: down");
  auto failed = Await(stores.service->Search(Context::Background(), kOrg, request));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to search items with locations: down");
  // The store receives all three filters, each in its own brackets, while the log line below
  // carries only the query "bolt". The category and address must stay out of the log.
  const std::string call = "placements.Search " + O + " [bolt] [Tools] [Main] limit 20 offset 40";
  EXPECT_EQ(stores.journal.calls, (Lines{call, call}));
  const std::string start =
      Info("Searching items with locations for organization: " + O + " query: bolt");
  EXPECT_EQ(log.Lines(), (Lines{start, start,
                                Failure("Failed to search items with locations: failed to search "
                                        "items with locations: down")}));
}

// The page number and size become the store's window; an offset past the
// 64-bit range is held at its end rather than wrapping to a page in range.
TEST(OperationsService, PagesBecomeWindowsUpToTheEdgeOfTheRange) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t page, pageSize;
    std::string window;
  };
  // The offset is (page - 1) * pageSize. Page 4611686018427387904 with size 2 gives
  // 9223372036854775806, which still fits. One page further gives 9223372036854775808, one past
  // the largest value, so it is held at 9223372036854775807. Page 2 with size kMax lands exactly
  // on that limit without being cut, and the limit itself is passed on unchanged in every case.
  const Case cases[] = {
      {1, 1, "limit 1 offset 0"},
      {1, 20, "limit 20 offset 0"},
      {2, 20, "limit 20 offset 20"},
      {1, kMax, "limit 9223372036854775807 offset 0"},
      {2, kMax, "limit 9223372036854775807 offset 9223372036854775807"},
      {kMax, 1, "limit 1 offset 9223372036854775806"},
      {kMax, 2, "limit 2 offset 9223372036854775807"},
      {kMax, kMax, "limit 9223372036854775807 offset 9223372036854775807"},
      {4611686018427387905, 2, "limit 2 offset 9223372036854775807"},
      {4611686018427387904, 2, "limit 2 offset 9223372036854775806"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + " x " + std::to_string(c.pageSize));
    Stores stores;
    // Never read here. It only keeps the service's log lines out of the test run's own output.
    StderrCapture log;
    // Search and history get the same page and size, so a single expected window per case checks
    // that both turn pages into offsets alike.
    models::SearchRequest search;
    search.Page = c.page;
    search.PageSize = c.pageSize;
    ASSERT_TRUE(Await(stores.service->Search(Context::Background(), kOrg, search)));
    models::HistoryRequest history;
    history.Page = c.page;
    history.PageSize = c.pageSize;
    ASSERT_TRUE(Await(stores.service->GetHistory(Context::Background(), kOrg, history)));
    // The filters were left empty, so the search line shows three pairs of empty brackets before
    // the window.
    EXPECT_EQ(stores.journal.calls, (Lines{"placements.Search " + O + " [] [] [] " + c.window,
                                           "history.GetHistory " + O + " " + c.window}));
  }
}

TEST(OperationsService, HistoryPassesEveryFilterAndAnswersThePage) {
  Stores stores;
  // Total and page size differ again, 3 against 1, so the total must come from the store and not
  // from counting the items.
  stores.history->page.totalCount = 3;
  stores.history->page.items = std::vector<models::StockMovement>(1);
  StderrCapture log;
  models::HistoryRequest request;
  request.ItemID = kItem;
  request.LocationID = kLocation;
  request.PlacementID = kPlacement;
  request.Since = *Timestamp::Parse("2024-01-01T00:00:00Z");
  // The offset +02:00 differs from the UTC time of Since. The checks below compare parsed values
  // with those in the request, so they don't depend on how either time is printed.
  request.Until = *Timestamp::Parse("2024-02-01T00:00:00+02:00");
  auto page = Await(stores.service->GetHistory(Context::Background(), kOrg, request));
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->TotalCount, 3);
  ASSERT_TRUE(page->Items);
  EXPECT_EQ(page->Items->size(), 1u);
  ASSERT_EQ(stores.history->asked.size(), 1u);
  // The journal line for history holds only the organization and the window. The filters have to
  // be checked from the copy the fake keeps.
  const repository::HistoryFilters& asked = stores.history->asked[0];
  EXPECT_EQ(asked.itemID, request.ItemID);
  EXPECT_EQ(asked.locationID, request.LocationID);
  EXPECT_EQ(asked.placementID, request.PlacementID);
  EXPECT_EQ(asked.since, request.Since);
  EXPECT_EQ(asked.until, request.Until);

  stores.journal.FailOn("history.GetHistory", "failed to query stock history: down");
  // An empty request must reach the store with no filters set, which the check on asked[1] below
  // confirms for the item.
  auto failed = Await(stores.service->GetHistory(Context::Background(), kOrg, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to query stock history: down");
  // The fake keeps the filters before it answers, so the failing call has its entry too, at index
  // 1 after the successful one.
  EXPECT_FALSE(stores.history->asked[1].itemID);
  const std::string start = Info("Getting stock history for organization: " + O);
  EXPECT_EQ(log.Lines(),
            (Lines{start, start,
                   Failure("Failed to get stock history: failed to query stock history: down")}));
}

}  // namespace
}  // namespace kb::service
