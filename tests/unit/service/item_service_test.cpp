// The item service over a fake store, where it differs from the location
// service: its fields and its search. What the two share is in
// catalogue_service_test.cpp.
#include "service/item_service.hpp"

#include <gtest/gtest.h>

#include "service_harness.hpp"

namespace kb::service {
namespace {

using namespace fake;
using Lines = std::vector<std::string>;

const Uuid kOrg = Id(1);
const Uuid kItem = Id(2);

models::CreateItemRequest Request(std::string name, std::string description = "",
                                  std::string category = "") {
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
  auto found = Await(service->SearchItems(Context::Background(), kOrg, " bolt% ", ""));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->size(), 2u);
  journal.FailOn("items.Search", "failed to search items: down");
  auto failed = Await(service->SearchItems(Context::Background(), kOrg, "", "Tools"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to search items: down");

  using Filters = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(items->searches, (Filters{{" bolt% ", ""}, {"", "Tools"}}));
  for (const Call& call : journal.Of("items.Search")) EXPECT_EQ(call.org, kOrg);
  EXPECT_EQ(Problems(log.Lines()),
            Lines{Failure("Failed to search items: failed to search items: down")});
}

}  // namespace
}  // namespace kb::service
