// The item service over a fake store, where it differs from the location
// service: its fields and its search. What the two share is in
// catalogue_service_test.cpp.
#include "service/item_service.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "service_harness.hpp"

namespace kb::service {
namespace {

using namespace fake;
using Lines = std::vector<std::string>;

const Uuid kOrg = Id(1);
const Uuid kItem = Id(2);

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

class ItemServiceTest : public ::testing::Test {
 protected:
  Journal journal;
  std::shared_ptr<FakeItems> items = std::make_shared<FakeItems>(journal);
  StderrCapture log;
  std::shared_ptr<ItemService> service = NewItemService(items);

  static models::Item Stored() {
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

TEST_F(ItemServiceTest, CreateStoresTheRequestsFields) {
  auto item =
      Await(service->CreateItem(Context::Background(), kOrg, Request("Bolt", "M8", "Tools")));
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->Name, "Bolt");
  EXPECT_EQ(item->Description, "M8");
  EXPECT_EQ(item->Category, "Tools");
  ASSERT_EQ(items->created.size(), 1u);
  EXPECT_EQ(items->created[0].Name, "Bolt");
  EXPECT_EQ(items->created[0].Description, "M8");
  EXPECT_EQ(items->created[0].Category, "Tools");
}

// An update replaces the whole record: what the request leaves out is emptied.
TEST_F(ItemServiceTest, UpdateEmptiesTheFieldsTheRequestLeavesOut) {
  items->stored = Stored();
  auto item = Await(service->UpdateItem(Context::Background(), kItem, kOrg, Request("New")));
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->Description, "");
  EXPECT_EQ(item->Category, "");
  ASSERT_EQ(items->updated.size(), 1u);
  EXPECT_EQ(items->updated[0].Description, "");
  EXPECT_EQ(items->updated[0].Category, "");
}

// The store does the matching and escaping; the service neither trims nor
// interprets the text.
TEST_F(ItemServiceTest, SearchForwardsTheFiltersExactlyAsReceived) {
  items->list = std::vector<models::Item>{Stored(), Stored()};
  auto found =
      Await(service->SearchItems(Context::Background(), kOrg, " bolt% ", "", std::nullopt, 100));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->page.size(), 2u);
  journal.FailOn("items.Search", "failed to search items: down");
  auto failed =
      Await(service->SearchItems(Context::Background(), kOrg, "", "Tools", std::nullopt, 100));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to search items: down");

  using Filters = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(items->searches, (Filters{{" bolt% ", ""}, {"", "Tools"}}));
  for (const Call& call : journal.Of("items.Search")) EXPECT_EQ(call.org, kOrg);
  EXPECT_EQ(Problems(log.Lines()),
            Lines{Failure("Failed to search items: failed to search items: down")});
}

// A write guarded by a check: refused without writing when the check fails
// on the stored record; made from the record read, on condition the row is
// still that record; refused with the record as it is now when the row
// changed in between (the store's "not found"), which is no failure to log.
TEST_F(ItemServiceTest, ChecksGuardUpdatesAndDeletes) {
  using Write = std::function<Result<models::CheckedWrite<models::Item>>(
      ItemService&, models::RecordCheck<models::Item>)>;
  const std::pair<const char*, Write> writes[] = {
      {"items.UpdateIfUnchanged",
       [](ItemService& s, models::RecordCheck<models::Item> check) {
         return Await(s.UpdateItemIf(Context::Background(), kItem, kOrg, Request("New"),
                                     std::move(check)));
       }},
      {"items.DeleteIfUnchanged",
       [](ItemService& s, models::RecordCheck<models::Item> check) {
         return Await(s.DeleteItemIf(Context::Background(), kItem, kOrg, std::move(check),
                                     models::Actor{Id(9), "a@example.com"}));
       }},
  };
  struct Case {
    const char* name;
    bool checkPasses;
    bool raced;
    bool refused;
    std::size_t guardedWrites;
  };
  const Case cases[] = {
      {"check fails", false, false, true, 0},
      {"check passes", true, false, false, 1},
      {"row changed in between", true, true, true, 1},
  };
  for (const auto& [write, run] : writes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(write) + ": " + c.name);
      Journal journal;
      auto store = std::make_shared<FakeItems>(journal);
      store->stored = Stored();
      if (c.raced) journal.FailOn(write, Error::NotFound("item not found"));
      StderrCapture captured;
      auto service = NewItemService(store);
      std::vector<std::string> checkedNames;
      auto written = run(*service, [&](const models::Item& stored) {
        checkedNames.push_back(stored.Name);
        return c.checkPasses;
      });
      ASSERT_TRUE(written) << written.error().message;
      EXPECT_EQ(written->refused, c.refused);
      EXPECT_EQ(checkedNames, std::vector<std::string>{"Old"});
      EXPECT_EQ(journal.Count(write), c.guardedWrites);
      if (c.guardedWrites > 0) {
        ASSERT_EQ(store->seenByGuards.size(), 1u);
        EXPECT_EQ(store->seenByGuards[0].Name, "Old");
      }
      const bool updated = !c.refused && std::string_view(write) == "items.UpdateIfUnchanged";
      EXPECT_EQ(written->record.Name, updated ? "New" : "Old");
      EXPECT_EQ(Problems(captured.Lines()), Lines{});
    }
  }
}

}  // namespace
}  // namespace kb::service
