// The item service over the item store, with its own logger.
#include "service/item_service.hpp"

#include "common/timestamp.hpp"
#include "logger/logger.hpp"
#include "repository/item_repository.hpp"
#include "service/logged.hpp"

namespace kb::service {

namespace {

// Each call logs its start, awaits the item store and passes the outcome through Logged with a
// text for the failure case, then hands the store's error to the caller. Nothing about an item is
// kept between calls; every read goes to the store.
class itemService final : public ItemService {
 public:
  explicit itemService(std::shared_ptr<repository::ItemRepository> itemRepo)
      : itemRepo_(std::move(itemRepo)), logger_(logger::NewServiceLogger()) {}

  boost::asio::awaitable<Result<models::Item>> CreateItem(
      Context ctx, Uuid organizationID, models::CreateItemRequest request) override {
    logger_->Info("Creating item for organization: ", organizationID);
    // The id and creation time are set here, and the organization comes from the argument, so the
    // request supplies only name, description and category. Designated initializers must stay in
    // the order the members are declared.
    models::Item item{
        .ID = Uuid::NewV4(),
        .OrganizationID = organizationID,
        .Name = std::move(request.Name),
        .Description = std::move(request.Description),
        .Category = std::move(request.Category),
        .CreatedAt = Timestamp::Now(),
    };
    if (auto created =
            Logged(*logger_, co_await itemRepo_->Create(ctx, item), "Failed to create item: ");
        !created) {
      // Create answers without an item, so its error has to be repacked into the Result<Item> this
      // method returns.
      co_return Fail(std::move(created.error()));
    }
    logger_->Info("Item created successfully: ", item.ID);
    // This is the item as built above, not read back from the store.
    co_return item;
  }

  boost::asio::awaitable<Result<models::Item>> GetItem(Context ctx, Uuid id,
                                                       Uuid organizationID) override {
    logger_->Info("Getting item: ", id, " for organization: ", organizationID);
    auto item = Logged(*logger_, co_await itemRepo_->GetByID(ctx, id, organizationID),
                       "Failed to get item: ");
    co_return item;
  }

  boost::asio::awaitable<Result<models::List<models::Item>>> GetItems(
      Context ctx, Uuid organizationID) override {
    logger_->Info("Getting all items for organization: ", organizationID);
    auto items = Logged(*logger_, co_await itemRepo_->GetByOrganization(ctx, organizationID),
                        "Failed to get items: ");
    co_return items;
  }

  // Loads the stored item first, so its id, organization and creation time carry over. The three
  // request fields then replace the old values outright: an empty name in the request overwrites
  // the stored one instead of keeping it.
  boost::asio::awaitable<Result<models::Item>> UpdateItem(
      Context ctx, Uuid id, Uuid organizationID, models::CreateItemRequest request) override {
    logger_->Info("Updating item: ", id, " for organization: ", organizationID);
    auto item = Logged(*logger_, co_await itemRepo_->GetByID(ctx, id, organizationID),
                       "Failed to get item for update: ");
    // Must come before the assignments below, which dereference item. The failed result already
    // has the return type and is returned as it is.
    if (!item) co_return item;
    item->Name = std::move(request.Name);
    item->Description = std::move(request.Description);
    item->Category = std::move(request.Category);
    if (auto updated =
            Logged(*logger_, co_await itemRepo_->Update(ctx, *item), "Failed to update item: ");
        !updated) {
      co_return Fail(std::move(updated.error()));
    }
    logger_->Info("Item updated successfully: ", id);
    // The caller gets the loaded item with the new fields, without a second read after the update.
    co_return item;
  }

  boost::asio::awaitable<Result<void>> DeleteItem(Context ctx, Uuid id, Uuid organizationID,
                                                  models::Actor actor) override {
    logger_->Info("Deleting item: ", id, " for organization: ", organizationID);
    // The organization goes to the store beside the id, and actor is passed on without being
    // examined here.
    auto deleted =
        Logged(*logger_, co_await itemRepo_->Delete(ctx, id, organizationID, std::move(actor)),
               "Failed to delete item: ");
    if (!deleted) co_return deleted;
    logger_->Info("Item deleted successfully: ", id);
    co_return deleted;
  }

  boost::asio::awaitable<Result<models::List<models::Item>>> SearchItems(
      Context ctx, Uuid organizationID, std::string query, std::string category) override {
    // Logged before the call below moves query and category away; after it, the strings would no
    // longer be reliable to print.
    logger_->Info("Searching items for organization: ", organizationID, " query: ", query,
                  " category: ", category);
    auto items = Logged(
        *logger_,
        co_await itemRepo_->Search(ctx, organizationID, std::move(query), std::move(category)),
        "Failed to search items: ");
    co_return items;
  }

 private:
  std::shared_ptr<repository::ItemRepository> itemRepo_;
  std::unique_ptr<logger::Logger> logger_;
};

}  // namespace

// itemService is local to this source, so other code obtains one through this function and sees
// only the ItemService interface.
std::shared_ptr<ItemService> NewItemService(std::shared_ptr<repository::ItemRepository> itemRepo) {
  return std::make_shared<itemService>(std::move(itemRepo));
}

}  // namespace kb::service
