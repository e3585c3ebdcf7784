// The item service over a fake store: the store calls of each operation in
// order, what it answers, and the service logger's lines, for the success and
// for a failure at each step.
#include "service/item_service.hpp"

#include <gtest/gtest.h>

#include "service_harness.hpp"

namespace kb::service {
namespace {

using namespace fake;
using Lines = std::vector<std::string>;

// A request with every editable field given.
models::CreateItemRequest Request(std::string name, std::string description = "",
                                  std::string category = "") {
  // Fields left out become empty strings, so Request("New") asks for an empty description and
  // category. The update test depends on that.
  models::CreateItemRequest request;
  request.Name = std::move(name);
  request.Description = std::move(description);
  request.Category = std::move(category);
  return request;
}

// These constants are initialized in the order written, so the two texts must stay below the ids
// they are made from.
const Uuid kOrg = Id(1);
const Uuid kItem = Id(2);
const std::string kOrgText = Show(kOrg);
const std::string kItemText = Show(kItem);

// The journal is declared before the fake store that refers to it, and the log capture before the
// service, so the capture is already running when the service is built.
class ItemServiceTest : public ::testing::Test {
 protected:
  Journal journal;
  std::shared_ptr<FakeItems> items = std::make_shared<FakeItems>(journal);
  StderrCapture log;
  std::shared_ptr<ItemService> service = NewItemService(items);

  // An item whose values all differ from those the tests request, so a field that was wrongly kept
  // or replaced shows up. The fixed time in 2024 would reveal an update that stamped a new one.
  models::Item Stored() const {
    models::Item item;
    item.ID = kItem;
    item.OrganizationID = kOrg;
    item.Name = "Old";
    item.Description = "old text";
    item.Category = "Old category";
    item.CreatedAt = *Timestamp::Parse("2024-01-02T03:04:05Z");
    return item;
  }
};

TEST_F(ItemServiceTest, CreateAssignsTheSystemFieldsAndStoresTheRequest) {
  // Only whole seconds are compared with this later, so a creation within the same second passes.
  const Timestamp before = Timestamp::Now();
  auto item =
      Await(service->CreateItem(Context::Background(), kOrg, Request("Bolt", "M8", "Tools")));
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->OrganizationID, kOrg);
  EXPECT_EQ(item->Name, "Bolt");
  EXPECT_EQ(item->Description, "M8");
  EXPECT_EQ(item->Category, "Tools");
  // A default-made id would mean that the service never assigned one.
  EXPECT_NE(item->ID, Uuid());
  EXPECT_GE(item->CreatedAt.unix_seconds, before.unix_seconds);
  ASSERT_EQ(items->created.size(), 1u);
  // The stored record and the answer must agree on id and time, so both are set once, before the
  // store is called.
  EXPECT_EQ(items->created[0].ID, item->ID);
  EXPECT_EQ(items->created[0].CreatedAt, item->CreatedAt);
  EXPECT_EQ(journal.calls, Lines{"items.Create " + Show(item->ID)});
  EXPECT_EQ(log.Lines(), (Lines{Info("Creating item for organization: " + kOrgText),
                                Info("Item created successfully: " + Show(item->ID))}));
}

// Two equal requests both succeed and differ only by id: the service itself does not turn away a
// repeated name.
TEST_F(ItemServiceTest, EachCreateGetsANewId) {
  auto first = Await(service->CreateItem(Context::Background(), kOrg, Request("A")));
  auto second = Await(service->CreateItem(Context::Background(), kOrg, Request("A")));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->ID, second->ID);
}

// The prefix "Failed to create item: " goes to the log line only. The store's message already
// starts much the same way, so the logged text repeats it.
TEST_F(ItemServiceTest, CreateGivesTheStoreErrorBackUnchanged) {
  journal.FailOn("items.Create", "failed to create item: boom");
  auto item = Await(service->CreateItem(Context::Background(), kOrg, Request("Bolt")));
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().message, "failed to create item: boom");
  EXPECT_EQ(log.Lines(), (Lines{Info("Creating item for organization: " + kOrgText),
                                Failure("Failed to create item: failed to create item: boom")}));
}

TEST_F(ItemServiceTest, GetAndListForwardTheStoresAnswer) {
  items->stored = Stored();
  items->list = std::vector<models::Item>{Stored()};
  auto item = Await(service->GetItem(Context::Background(), kItem, kOrg));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Name, "Old");
  auto list = Await(service->GetItems(Context::Background(), kOrg));
  // There are two layers to check: the result, which may be an error, and the optional list inside
  // it, which may be absent without being an error.
  ASSERT_TRUE(list && *list);
  EXPECT_EQ((*list)->size(), 1u);
  // Switches the fake to an absent list. The service must pass that on as a success and not turn
  // it into an empty list.
  items->list.reset();
  auto none = Await(service->GetItems(Context::Background(), kOrg));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "the absent list stays absent";
  EXPECT_EQ(journal.calls,
            (Lines{"items.GetByID " + kItemText + " " + kOrgText,
                   "items.GetByOrganization " + kOrgText, "items.GetByOrganization " + kOrgText}));
  // Successful reads log only their starting line, unlike create, update and delete, which also
  // log the outcome.
  EXPECT_EQ(log.Lines(),
            (Lines{Info("Getting item: " + kItemText + " for organization: " + kOrgText),
                   Info("Getting all items for organization: " + kOrgText),
                   Info("Getting all items for organization: " + kOrgText)}));
}

// Each failure adds one error line after the starting line, and the caller gets the store's
// message without the prefix.
TEST_F(ItemServiceTest, GetAndListFailuresAreLoggedAndGivenBack) {
  journal.FailOn("items.GetByID", "item not found");
  journal.FailOn("items.GetByOrganization", "failed to query items: down");
  auto item = Await(service->GetItem(Context::Background(), kItem, kOrg));
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().message, "item not found");
  auto list = Await(service->GetItems(Context::Background(), kOrg));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "failed to query items: down");
  EXPECT_EQ(log.Lines(),
            (Lines{Info("Getting item: " + kItemText + " for organization: " + kOrgText),
                   Failure("Failed to get item: item not found"),
                   Info("Getting all items for organization: " + kOrgText),
                   Failure("Failed to get items: failed to query items: down")}));
}

// An update reads the item, overwrites the editable fields and writes it back. The read is what
// preserves the id and creation time. "old text" becomes empty because the request leaves it out;
// it does not mean "keep".
TEST_F(ItemServiceTest, UpdateReplacesEveryEditableFieldAndKeepsTheRest) {
  items->stored = Stored();
  auto item = Await(service->UpdateItem(Context::Background(), kItem, kOrg, Request("New")));
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->ID, kItem);
  EXPECT_EQ(item->Name, "New");
  EXPECT_EQ(item->Description, "") << "an omitted field is emptied";
  EXPECT_EQ(item->Category, "");
  EXPECT_EQ(item->CreatedAt, Stored().CreatedAt);
  ASSERT_EQ(items->updated.size(), 1u);
  EXPECT_EQ(items->updated[0].Name, "New");
  EXPECT_EQ(items->updated[0].Description, "");
  EXPECT_EQ(journal.calls,
            (Lines{"items.GetByID " + kItemText + " " + kOrgText, "items.Update " + kItemText}));
  EXPECT_EQ(log.Lines(),
            (Lines{Info("Updating item: " + kItemText + " for organization: " + kOrgText),
                   Info("Item updated successfully: " + kItemText)}));
}

TEST_F(ItemServiceTest, UpdateStopsAtTheFailingStep) {
  struct Case {
    const char* failing;
    const char* message;
    Lines calls;
    std::string logged;
  };
  // A failed read must end the update before any write, so its call list has one entry. A failed
  // write has both. The two also differ in their log prefix, "Failed to get item for update"
  // against "Failed to update item".
  const Case cases[] = {
      {"items.GetByID",
       "item not found",
       {"items.GetByID " + kItemText + " " + kOrgText},
       Failure("Failed to get item for update: item not found")},
      {"items.Update",
       "failed to update item: gone",
       {"items.GetByID " + kItemText + " " + kOrgText, "items.Update " + kItemText},
       Failure("Failed to update item: failed to update item: gone")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // Each case has its own journal, store, service and capture, which hide or replace the
    // fixture's, so no call or failure carries over. The journal comes before the fake that refers
    // to it.
    Journal journal;
    journal.FailOn(c.failing, c.message);
    auto fake = std::make_shared<FakeItems>(journal);
    fake->stored = Stored();
    StderrCapture capture;
    auto item =
        Await(NewItemService(fake)->UpdateItem(Context::Background(), kItem, kOrg, Request("New")));
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().message, c.message);
    EXPECT_EQ(journal.calls, c.calls);
    EXPECT_EQ(
        capture.Lines(),
        (Lines{Info("Updating item: " + kItemText + " for organization: " + kOrgText), c.logged}));
  }
}

TEST_F(ItemServiceTest, DeletePassesTheActorAndLogsTheOutcome) {
  auto deleted =
      Await(service->DeleteItem(Context::Background(), kItem, kOrg, {Id(9), "admin@example.com"}));
  ASSERT_TRUE(deleted);
  // Set after the first delete has succeeded, so one test covers both outcomes. The failing call
  // is still noted, which is why the journal holds the same line twice.
  journal.FailOn("items.Delete", "item not found");
  auto failed =
      Await(service->DeleteItem(Context::Background(), kItem, kOrg, {Id(9), "admin@example.com"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "item not found");
  // The call line shows the actor by e-mail only, so the actor's id is not checked here.
  const std::string call = "items.Delete " + kItemText + " " + kOrgText + " by admin@example.com";
  EXPECT_EQ(journal.calls, (Lines{call, call}));
  const std::string start = Info("Deleting item: " + kItemText + " for organization: " + kOrgText);
  EXPECT_EQ(log.Lines(), (Lines{start, Info("Item deleted successfully: " + kItemText), start,
                                Failure("Failed to delete item: item not found")}));
}

// Neither the spaces nor the percent sign in " bolt% " may be trimmed or escaped at this level;
// the brackets in the journal line make the spaces visible.
TEST_F(ItemServiceTest, SearchForwardsTheFiltersExactlyAsReceived) {
  items->list = std::vector<models::Item>{Stored(), Stored()};
  auto found = Await(service->SearchItems(Context::Background(), kOrg, " bolt% ", ""));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->size(), 2u);
  journal.FailOn("items.Search", "failed to search items: down");
  auto failed = Await(service->SearchItems(Context::Background(), kOrg, "", "Tools"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to search items: down");
  EXPECT_EQ(journal.calls, (Lines{"items.Search " + kOrgText + " [ bolt% ] []",
                                  "items.Search " + kOrgText + " [] [Tools]"}));
  // The double spaces are exact. In the first line each is a separator next to a space of the
  // query itself; in the second, the empty query leaves the separators on its two sides touching.
  EXPECT_EQ(
      log.Lines(),
      (Lines{Info("Searching items for organization: " + kOrgText + " query:  bolt%  category: "),
             Info("Searching items for organization: " + kOrgText + " query:  category: Tools"),
             Failure("Failed to search items: failed to search items: down")}));
}

}  // namespace
}  // namespace kb::service
