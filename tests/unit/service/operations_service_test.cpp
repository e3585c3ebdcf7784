// The operations service over fake stores: for every operation, what it
// writes and answers when it succeeds, and when each of its checks or its
// write fails (a failing step ends the operation with the store's error
// unchanged and one error line, and a failed check lets no write through).
#include "service/operations_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "service_harness.hpp"

namespace kb::service {
namespace {

using namespace fake;
using Lines = std::vector<std::string>;

// Runs the operations service against recording fakes that share one journal, so calls to
// placements, items, locations and history can be counted and compared in one place. A run builds
// the stores, names the calls that must fail or sets what a fake answers, captures the log, runs
// the operation, and then compares the answer, the journal and the lines. CheckSteps does this for
// operations made of checks followed by one final step. The other tests follow values through the
// service: refusals, later parts of lists, search pages and history filters.
const Uuid kOrg = Id(1);
const Uuid kItem = Id(2);
const Uuid kLocation = Id(3);
const Uuid kPlacement = Id(4);
const Uuid kOldLocation = Id(5);
const Uuid kUser = Id(6);
const models::Actor kActor{kUser, "clerk@example.com", std::nullopt};

// The stores of one run and the service over them.
struct Stores {
  // Must stay above the fakes: initializers run in order of declaration, each fake is built on
  // this journal, and the service is built last from the four fakes.
  Journal journal;
  std::shared_ptr<FakePlacements> placements = std::make_shared<FakePlacements>(journal);
  std::shared_ptr<FakeItems> items = std::make_shared<FakeItems>(journal);
  std::shared_ptr<FakeLocations> locations = std::make_shared<FakeLocations>(journal);
  std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>(journal);
  std::shared_ptr<OperationsService> service =
      NewOperationsService(placements, items, locations, history);

  Stores() {
    placements->stored.ID = kPlacement;
    placements->stored.OrganizationID = kOrg;
    placements->stored.ItemID = kItem;
    placements->stored.LocationID = kOldLocation;
    placements->stored.Quantity = 5;
  }
};

// One failing run of an operation: the store calls that fail (the first
// one's error is the answer) and the error line it leaves.
struct StepCase {
  // Listed in the order the service reads the failures, since the first entry decides the expected
  // error: with items.GetByID before locations.GetByID the answer is "cause at items.GetByID". It
  // must not be empty, as CheckSteps takes the first entry with at(0), which throws on none.
  std::vector<const char*> failing;
  std::string logged;
};

// The step an operation ends with once its checks pass: the write (or the
// list read), and the records it must name.
struct FinalStep {
  const char* name;
  // Compared as a whole list, so order counts: a move names the placement first and the location
  // second.
  std::vector<Uuid> ids;
  bool byActor;  // a write, made in the name of the caller
};

// Runs the operation once without failures, then once for each case:
//   success: the final step is made once, with its records, the caller's
//     organization and actor; no warning or error is logged;
//   each failure: the first failing store's error unchanged, its error line
//     alone, and no final step when a check before it failed.
// Every store call, in every run, is scoped to the caller's organization.
void CheckSteps(const std::function<Result<void>(OperationsService&)>& operation,
                const FinalStep& final, const std::vector<StepCase>& cases) {
  {
    SCOPED_TRACE("success");
    Stores stores;
    StderrCapture log;
    const Result<void> outcome = operation(*stores.service);
    // The message is read only if the expectation fails, when there is an error to read; on
    // success there is none.
    EXPECT_TRUE(outcome) << outcome.error().message;
    const std::vector<Call> made = stores.journal.Of(final.name);
    // An ASSERT returns from CheckSteps alone. It guards made[0] below, while the calling test
    // goes on with its next statement.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].ids, final.ids);
    EXPECT_EQ(made[0].org, kOrg);
    // A write has to carry the caller and a read must carry none, so a lost actor and a stray one
    // both fail here.
    EXPECT_EQ(made[0].actor.has_value(), final.byActor);
    if (made[0].actor) {
      EXPECT_EQ(made[0].actor->UserID, kActor.UserID);
      EXPECT_EQ(made[0].actor->Email, kActor.Email);
    }
    EXPECT_EQ(Problems(log.Lines()), Lines{});
    for (const Call& call : stores.journal.calls) EXPECT_EQ(call.org, kOrg) << call.name;
  }
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.logged);
    // Each case gets new stores, so neither the failures set nor the calls counted carry over from
    // the one before.
    Stores stores;
    // The text names the failing call, so the error and the log line show which store's failure
    // came through.
    for (const char* failing : c.failing)
      stores.journal.FailOn(failing, std::string("cause at ") + failing);
    StderrCapture log;
    const Result<void> outcome = operation(*stores.service);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, std::string("cause at ") + c.failing.at(0));
    EXPECT_EQ(Problems(log.Lines()), Lines{c.logged});
    // When the failing call is the final step itself, it was attempted and its count is left
    // alone. The view makes this a comparison of text, where two plain pointers would be compared
    // by address.
    if (std::string_view(c.failing.at(0)) != final.name) {
      EXPECT_EQ(stores.journal.Count(final.name), 0u) << "a check failed, yet the step ran";
    }
    for (const Call& call : stores.journal.calls) EXPECT_EQ(call.org, kOrg) << call.name;
  }
}

// Drops the value and keeps the error, so operations that answer different types fit the one
// signature CheckSteps takes. DeletePlacement answers no value and is passed without it.
template <class T>
Result<void> Outcome(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

models::PlaceItemRequest Placing() {
  models::PlaceItemRequest request;
  request.ItemID = kItem;
  request.LocationID = kLocation;
  request.Quantity = 7;
  return request;
}

// The two look-ups are independent and run together; their failures are
// read item first, and only the first is logged.
TEST(OperationsService, PlaceItemPlacesOnlyAnItemAndALocationOfTheCallersOrganization) {
  auto place = [](OperationsService& service) {
    return Outcome(Await(service.PlaceItem(Context::Background(), kOrg, Placing(), kActor)));
  };
  // Shared by two cases: the item missing alone, and both missing, where the location's failure
  // leaves no line of its own.
  const std::string itemMissing =
      Failure("Item not found or not accessible: cause at items.GetByID");
  CheckSteps(place, {"placements.PlaceItem", {kItem, kLocation}, true},
             {
                 {{"items.GetByID"}, itemMissing},
                 {{"locations.GetByID"},
                  Failure("Location not found or not accessible: cause at locations.GetByID")},
                 {{"items.GetByID", "locations.GetByID"}, itemMissing},
                 {{"placements.PlaceItem"},
                  Failure("Failed to place item: cause at placements.PlaceItem")},
             });
}

TEST(OperationsService, PlaceItemAnswersThePlacementItStored) {
  Stores stores;
  // Taken before the call, so the creation time can be no earlier. That check compares whole
  // seconds only; the stored record's time must equal the answered one exactly.
  const Timestamp before = Timestamp::Now();
  auto placed = Await(stores.service->PlaceItem(Context::Background(), kOrg, Placing(), kActor));
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_NE(placed->ID, Uuid());
  EXPECT_EQ(placed->OrganizationID, kOrg);
  EXPECT_EQ(placed->ItemID, kItem);
  EXPECT_EQ(placed->LocationID, kLocation);
  EXPECT_EQ(placed->Quantity, 7);
  EXPECT_GE(placed->CreatedAt.unix_seconds, before.unix_seconds);
  ASSERT_EQ(stores.placements->placed.size(), 1u);
  const models::ItemPlacement& stored = stores.placements->placed[0];
  EXPECT_EQ(stored.ID, placed->ID);
  EXPECT_EQ(stored.OrganizationID, kOrg);
  EXPECT_EQ(stored.ItemID, kItem);
  EXPECT_EQ(stored.LocationID, kLocation);
  EXPECT_EQ(stored.Quantity, 7);
  EXPECT_EQ(stored.CreatedAt, placed->CreatedAt);
}

TEST(OperationsService, MoveItemChecksThePlacementAndTheNewLocationFirst) {
  CheckSteps(
      [](OperationsService& service) {
        return Outcome(Await(service.MoveItem(Context::Background(), kPlacement, kLocation, std::nullopt,
                                      kOrg, kActor)));
      },
      {"placements.MoveItem", {kPlacement, kLocation}, true},
      {
          // A missing placement: APlacementThatIsNotFoundIsNeverWritten.
          {{"locations.GetByID"},
           Failure("New location not found or not accessible: cause at locations.GetByID")},
          {{"placements.MoveItem"}, Failure("Failed to move item: cause at placements.MoveItem")},
      });
}

TEST(OperationsService, UpdateQuantityLooksUpThePlacementFirst) {
  CheckSteps(
      [](OperationsService& service) {
        return Outcome(Await(service.UpdateQuantity(Context::Background(), kPlacement, 42, std::nullopt,
                                            kOrg, kActor)));
      },
      {"placements.UpdateQuantity", {kPlacement}, true},
      {
          // A missing placement: APlacementThatIsNotFoundIsNeverWritten.
          {{"placements.UpdateQuantity"},
           Failure("Failed to update quantity: cause at placements.UpdateQuantity")},
      });
  // This part follows the numbers: the new quantity 42 and the expected 5 must reach the store as
  // given. Were they swapped, the fake would have recorded 5 as the quantity and 42 as the
  // expectation.
  Stores stores;
  ASSERT_TRUE(Await(stores.service->UpdateQuantity(Context::Background(), kPlacement, 42, 5, kOrg,
                                                    kActor)));
  EXPECT_EQ(stores.placements->quantities, std::vector<std::int64_t>{42});
  EXPECT_EQ(stores.placements->expectedQuantities, std::vector<std::optional<std::int64_t>>{5});
}

// A change the store refused for its expected quantity reaches the caller as
// the refusal, logged as information and not as a failure or a success.
TEST(OperationsService, AChangeRefusedForItsExpectedQuantityIsAnsweredAsSuch) {
  using Run = std::function<Result<models::StockChange>(OperationsService&)>;
  const std::pair<const char*, Run> cases[] = {
      {"move",
       [](OperationsService& s) {
         return Await(s.MoveItem(Context::Background(), kPlacement, kLocation, 3, kOrg, kActor));
       }},
      {"re-count",
       [](OperationsService& s) {
         return Await(s.UpdateQuantity(Context::Background(), kPlacement, 42, 3, kOrg, kActor));
       }},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    Stores stores;
    // The fake answers that it refused at 8. The placement it stores holds 5 and the callers
    // expect 3, so an 8 in the answer and in the log can only come from the store's refusal, not
    // from the record looked up first.
    stores.placements->change.refusedAt = 8;
    StderrCapture log;
    const auto outcome = run(*stores.service);
    // A refusal is no error: the result holds a value, and refusedAt inside it tells the refusal
    // from a change that was made.
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->refusedAt, std::optional<std::int64_t>(8));
    EXPECT_EQ(stores.placements->expectedQuantities, std::vector<std::optional<std::int64_t>>{3});
    const auto lines = log.Lines();
    EXPECT_EQ(Problems(lines), Lines{});
    auto says = [&](std::string_view text) {
      return std::ranges::any_of(lines, [&](const std::string& l) { return l.contains(text); });
    };
    // Problems leaves information lines out, so this one is sought among all the lines captured.
    EXPECT_TRUE(says("expected: 3 current: 8"));
    EXPECT_FALSE(says("successfully"));
  }
}

TEST(OperationsService, DeletePlacementLooksUpThePlacementFirst) {
  CheckSteps(
      [](OperationsService& service) {
        return Await(service.DeletePlacement(Context::Background(), kPlacement, kOrg, kActor));
      },
      {"placements.Delete", {kPlacement}, true},
      {
          // A missing placement: APlacementThatIsNotFoundIsNeverWritten.
          {{"placements.Delete"},
           Failure("Failed to delete placement: cause at placements.Delete")},
      });
}

// A placement that is not the caller's is never written, whichever write is
// asked for: the look-up scoped to the organization stops it.
TEST(OperationsService, APlacementThatIsNotFoundIsNeverWritten) {
  struct Case {
    const char* write;
    std::function<Result<void>(OperationsService&)> run;
  };
  // The three writes share the look-up and its failure, so the expected error and log line are the
  // same for each; only the call that must not appear differs.
  const Case cases[] = {
      {"placements.MoveItem",
       [](OperationsService& s) {
         return Outcome(Await(
                    s.MoveItem(Context::Background(), kPlacement, kLocation, std::nullopt, kOrg, kActor)));
       }},
      {"placements.UpdateQuantity",
       [](OperationsService& s) {
         return Outcome(Await(s.UpdateQuantity(Context::Background(), kPlacement, 42, std::nullopt, kOrg,
                                       kActor)));
       }},
      {"placements.Delete",
       [](OperationsService& s) {
         return Await(s.DeletePlacement(Context::Background(), kPlacement, kOrg, kActor));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    Stores stores;
    stores.journal.FailOn("placements.GetByID", "item placement not found");
    StderrCapture log;
    const Result<void> outcome = c.run(*stores.service);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "item placement not found");
    EXPECT_EQ(stores.journal.Count(c.write), 0u);
    EXPECT_EQ(
        Problems(log.Lines()),
        Lines{Failure("Item placement not found or not accessible: item placement not found")});
  }
}

TEST(OperationsService, PlacementListsLookUpTheirOwnerFirst) {
  // The final step is a read, hence byActor is false. A failed look-up of the owner has to end in
  // an error, so a missing item is not mistaken for one without placements.
  CheckSteps(
      [](OperationsService& service) {
        return Outcome(Await(
            service.GetItemPlacements(Context::Background(), kItem, kOrg, std::nullopt, 100)));
      },
      {"placements.GetByItem", {kItem}, false},
      {
          {{"items.GetByID"}, Failure("Item not found or not accessible: cause at items.GetByID")},
          {{"placements.GetByItem"},
           Failure("Failed to get item placements: cause at placements.GetByItem")},
      });
  CheckSteps(
      [](OperationsService& service) {
        return Outcome(
            Await(service.GetLocationPlacements(Context::Background(), kLocation, kOrg,
                                                std::nullopt, 100)));
      },
      {"placements.GetByLocation", {kLocation}, false},
      {
          {{"locations.GetByID"},
           Failure("Location not found or not accessible: cause at locations.GetByID")},
          {{"placements.GetByLocation"},
           Failure("Failed to get location placements: cause at placements.GetByLocation")},
      });
}

// The owner was looked up with the list's first part; its later parts only
// read on, and log nothing more.
TEST(OperationsService, LaterPartsOfAPlacementListSkipTheOwnersLookUp) {
  Stores stores;
  StderrCapture log;
  // The key marks where the part before ended, and its presence tells a later part from the first:
  // the test of the first part passes nullopt and sees the owner looked up.
  const models::PlacementKey after{*Timestamp::Parse("2024-01-02T03:04:05Z"), kPlacement};
  ASSERT_TRUE(Await(stores.service->GetItemPlacements(Context::Background(), kItem, kOrg, after, 100)));
  ASSERT_TRUE(Await(
      stores.service->GetLocationPlacements(Context::Background(), kLocation, kOrg, after, 100)));
  EXPECT_EQ(stores.journal.Count("items.GetByID"), 0u);
  EXPECT_EQ(stores.journal.Count("locations.GetByID"), 0u);
  EXPECT_EQ(stores.journal.Count("placements.GetByItem"), 1u);
  EXPECT_EQ(stores.journal.Count("placements.GetByLocation"), 1u);
  // The whole log is compared here, not just its problems, so even a line of information would
  // fail.
  EXPECT_TRUE(log.Lines().empty());
}

TEST(OperationsService, PlacementListsComeBackAsTheStoreGaveThem) {
  Stores stores;
  StderrCapture log;
  // No list was set on the fake, so the store has none to give; the caller gets a page with
  // nothing in it and no error.
  auto none = Await(
      stores.service->GetItemPlacements(Context::Background(), kItem, kOrg, std::nullopt, 100));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->page.empty()) << "the absent list stays empty";
  stores.placements->list = std::vector<models::ItemPlacement>{stores.placements->stored};
  auto some = Await(stores.service->GetLocationPlacements(Context::Background(), kLocation, kOrg,
                                                          std::nullopt, 100));
  ASSERT_TRUE(some);
  ASSERT_EQ(some->page.size(), 1u);
  EXPECT_EQ(some->page[0].ID, kPlacement);
}

TEST(OperationsService, SearchPassesTheFiltersAndAnswersThePage) {
  Stores stores;
  // The total of 41 is more than the two items on the page, so it has to be taken from the store
  // and not counted from the list.
  stores.placements->page.totalCount = 41;
  stores.placements->page.items = std::vector<models::ItemWithLocation>(2);
  StderrCapture log;
  models::SearchRequest request;
  request.Query = "bolt";
  request.Category = "Tools";
  request.Address = "Main";
  request.Page = 3;
  request.PageSize = 20;
  auto found =
      Await(stores.service->Search(Context::Background(), kOrg, request, std::nullopt, 20));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->page.TotalCount, 41);
  ASSERT_TRUE(found->page.Items);
  EXPECT_EQ(found->page.Items->size(), 2u);
  ASSERT_EQ(stores.placements->searches.size(), 1u);
  const FakePlacements::SearchAsked& asked = stores.placements->searches[0];
  EXPECT_EQ(asked.query, "bolt");
  EXPECT_EQ(asked.category, "Tools");
  EXPECT_EQ(asked.address, "Main");
  EXPECT_EQ(asked.window.limit, 20);
  // Page 3 of 20 skips the two pages before it: (3 - 1) * 20 = 40.
  EXPECT_EQ(asked.window.offset, 40);
  EXPECT_EQ(stores.journal.Of("placements.Search").at(0).org, kOrg);

  // The same stores and log serve the failing call, so the single problem line also shows that the
  // successful search before it left none.
  stores.journal.FailOn("placements.Search", "failed to search items with locations: down");
  auto failed =
      Await(stores.service->Search(Context::Background(), kOrg, request, std::nullopt, 20));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to search items with locations: down");
  EXPECT_EQ(Problems(log.Lines()), Lines{Failure("Failed to search items with locations: failed "
                                                 "to search items with locations: down")});
}

// A page read in parts: the first part is the page's start with the part's
// limit, each later one the part's limit after the key the one before gave,
// and only the first is logged as a search.
TEST(OperationsService, SearchInPartsReadsThePageStartThenAfterEachKey) {
  Stores stores;
  StderrCapture log;
  models::SearchRequest request;
  request.Query = "bolt";
  request.Page = 2;
  // The page is larger than either part: 2000 rows are asked for first, then 1000 more after the
  // key.
  request.PageSize = 5000;
  ASSERT_TRUE(
      Await(stores.service->Search(Context::Background(), kOrg, request, std::nullopt, 2000)));
  const models::SearchKey key{"Bolt", "Shelf", kPlacement};
  ASSERT_TRUE(Await(stores.service->SearchMore(Context::Background(), kOrg, request, key, 1000)));
  ASSERT_EQ(stores.placements->searches.size(), 2u);
  // Both references are taken after the last search, since a further one adds to this list and
  // could leave them dangling.
  const auto& first = stores.placements->searches[0];
  // Page 2 starts after one page of 5000, so the offset is (2 - 1) * 5000 whatever the part's
  // size, and only the limit is cut to 2000.
  EXPECT_EQ((std::pair{first.window.limit, first.window.offset}),
            (std::pair<std::int64_t, std::int64_t>{2000, 5000}));
  EXPECT_FALSE(first.after);
  const auto& more = stores.placements->searches[1];
  EXPECT_EQ(more.query, "bolt");
  EXPECT_EQ(more.window.limit, 1000);
  // The key says where reading goes on, so it must arrive with its fields intact. The ASSERT
  // guards the access, as a first part has no key.
  ASSERT_TRUE(more.after);
  EXPECT_EQ(more.after->PlacementID, kPlacement);
  EXPECT_EQ(more.after->ItemName, "Bolt");
  EXPECT_EQ(stores.journal.Of("placements.Search").size(), 2u);
  // SearchMore must not write this line, or one page read in many parts would look like many
  // searches.
  std::size_t searching = 0;
  for (const auto& line : log.Lines()) {
    searching += line.find("Searching items with locations") != std::string::npos;
  }
  EXPECT_EQ(searching, 1u);
}

// The page number and size become the store's window; an offset past the
// 64-bit range is held at its end rather than wrapping to a page in range.
TEST(OperationsService, PagesBecomeWindowsUpToTheEdgeOfTheRange) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t page, pageSize;
    std::int64_t limit, offset;
  };
  // The offset is (page - 1) * pageSize, held at kMax = 2^63 - 1. The last two rows stand on
  // either side of the edge: 4611686018427387904 is 2^62, so (2^62 - 1) * 2 = 2^63 - 2 fits as
  // kMax - 1, while the next page gives 2^63, one past the range, and is held at kMax. Page 2 of
  // size kMax lands on kMax exactly, with no overflow.
  const Case cases[] = {
      {1, 1, 1, 0},
      {1, 20, 20, 0},
      {2, 20, 20, 20},
      {1, kMax, kMax, 0},
      {2, kMax, kMax, kMax},
      {kMax, 1, 1, kMax - 1},
      {kMax, 2, 2, kMax},
      {kMax, kMax, kMax, kMax},
      {4611686018427387905, 2, 2, kMax},
      {4611686018427387904, 2, 2, kMax - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + " x " + std::to_string(c.pageSize));
    Stores stores;
    StderrCapture log;
    models::SearchRequest search;
    search.Page = c.page;
    search.PageSize = c.pageSize;
    // A part's limit of kMax cannot cut any page short, so the window's limit has to come out as
    // the page size itself.
    ASSERT_TRUE(
        Await(stores.service->Search(Context::Background(), kOrg, search, std::nullopt, kMax)));
    models::HistoryRequest history;
    history.Page = c.page;
    history.PageSize = c.pageSize;
    ASSERT_TRUE(
        Await(stores.service->GetHistory(Context::Background(), kOrg, history, std::nullopt)));
    ASSERT_EQ(stores.placements->searches.size(), 1u);
    ASSERT_EQ(stores.history->windows.size(), 1u);
    // Search and history must turn the same page into the same window, so one expected pair serves
    // both.
    for (const repository::SearchWindow& window :
         {stores.placements->searches[0].window, stores.history->windows[0]}) {
      EXPECT_EQ(window.limit, c.limit);
      EXPECT_EQ(window.offset, c.offset);
    }
  }
}

TEST(OperationsService, HistoryPassesEveryFilterAndAnswersThePage) {
  Stores stores;
  stores.history->page.totalCount = 3;
  stores.history->page.items = std::vector<models::StockMovement>(1);
  StderrCapture log;
  models::HistoryRequest request;
  request.ItemID = kItem;
  request.LocationID = kLocation;
  request.PlacementID = kPlacement;
  request.Since = *Timestamp::Parse("2024-01-01T00:00:00Z");
  // Written two hours ahead of UTC, this instant is 2024-01-31T22:00:00Z. The service hands both
  // ends of the range on as it got them.
  request.Until = *Timestamp::Parse("2024-02-01T00:00:00+02:00");
  auto page = Await(stores.service->GetHistory(Context::Background(), kOrg, request, std::nullopt));
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->page.TotalCount, 3);
  ASSERT_TRUE(page->page.Items);
  EXPECT_EQ(page->page.Items->size(), 1u);
  ASSERT_EQ(stores.history->asked.size(), 1u);
  const repository::HistoryFilters& asked = stores.history->asked[0];
  EXPECT_EQ(asked.itemID, request.ItemID);
  EXPECT_EQ(asked.locationID, request.LocationID);
  EXPECT_EQ(asked.placementID, request.PlacementID);
  EXPECT_EQ(asked.since, request.Since);
  EXPECT_EQ(asked.until, request.Until);
  EXPECT_EQ(stores.journal.Of("history.GetHistory").at(0).org, kOrg);

  stores.journal.FailOn("history.GetHistory", "failed to query stock history: down");
  // This request has no filters. The fake records what it was asked even when the call fails, so
  // asked[1] below is this second request, and its missing itemID shows that nothing of the first
  // one stays behind.
  auto failed = Await(stores.service->GetHistory(Context::Background(), kOrg, {}, std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to query stock history: down");
  EXPECT_FALSE(stores.history->asked[1].itemID);
  EXPECT_EQ(Problems(log.Lines()),
            Lines{Failure("Failed to get stock history: failed to query stock history: down")});
}

}  // namespace
}  // namespace kb::service
