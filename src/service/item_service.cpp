// The item service over the item store, with its own logger.
#include "service/item_service.hpp"

#include "common/timestamp.hpp"
#include "logger/logger.hpp"
#include "repository/item_repository.hpp"
#include "service/checked_change.hpp"
#include "service/logged.hpp"

namespace kb::service {

namespace {

// Creates, reads, updates, deletes and searches an organization's items by passing each call to
// the item store and logging its course. Updates and deletes come in two forms. The plain ones
// write directly, while UpdateItemIf and DeleteItemIf give CheckedChange a read step, the caller's
// check and a change step that writes against the item as it was read. Both updates share Apply,
// which puts the request's fields into an item.
constexpr std::string_view kItemChanged = "Item changed since the client read it: ";

class itemService final : public ItemService {
 public:
  explicit itemService(std::shared_ptr<repository::ItemRepository> itemRepo)
      : itemRepo_(std::move(itemRepo)), logger_(logger::NewServiceLogger()) {}

  boost::asio::awaitable<Result<models::Item>> CreateItem(
      Context ctx, Uuid organizationID, models::CreateItemRequest request) override {
    logger_->Info("Creating item for organization: ", organizationID);
    // The id and creation time are set here and the same object is returned after the insert, so
    // the caller gets the item without a second read.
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
      co_return Fail(std::move(created.error()));
    }
    logger_->Info("Item created successfully: ", item.ID);
    co_return item;
  }

  boost::asio::awaitable<Result<models::Item>> GetItem(Context ctx, Uuid id,
                                                       Uuid organizationID) override {
    logger_->Info("Getting item: ", id, " for organization: ", organizationID);
    auto item = Logged(*logger_, co_await itemRepo_->GetByID(ctx, id, organizationID),
                       "Failed to get item: ");
    co_return item;
  }

  boost::asio::awaitable<Result<models::Part<models::Item, models::NameKey>>> GetItems(
      Context ctx, Uuid organizationID, std::optional<models::NameKey> after,
      std::int64_t limit) override {
    // A missing key means the first part of a listing, so a listing fetched in many parts is
    // logged once. The test has to come before after is moved from below.
    if (!after) logger_->Info("Getting all items for organization: ", organizationID);
    co_return Logged(*logger_,
                     co_await itemRepo_->GetByOrganization(ctx, organizationID, std::move(after),
                                                           limit),
                     "Failed to get items: ");
  }

  boost::asio::awaitable<Result<models::Item>> UpdateItem(
      Context ctx, Uuid id, Uuid organizationID, models::CreateItemRequest request) override {
    logger_->Info("Updating item: ", id, " for organization: ", organizationID);
    // The stored item is read first so that the fields Apply leaves alone, such as the id, the
    // organization and the creation time, go back into the store unchanged.
    auto item = Logged(*logger_, co_await itemRepo_->GetByID(ctx, id, organizationID),
                       "Failed to get item for update: ");
    // The failed result already has the return type, so it is passed on as it is; below, Update's
    // error has to be wrapped anew.
    if (!item) co_return item;
    Apply(*item, std::move(request));
    if (auto updated =
            Logged(*logger_, co_await itemRepo_->Update(ctx, *item), "Failed to update item: ");
        !updated) {
      co_return Fail(std::move(updated.error()));
    }
    logger_->Info("Item updated successfully: ", id);
    co_return item;
  }

  boost::asio::awaitable<Result<void>> DeleteItem(Context ctx, Uuid id, Uuid organizationID,
                                                  models::Actor actor) override {
    logger_->Info("Deleting item: ", id, " for organization: ", organizationID);
    auto deleted =
        Logged(*logger_, co_await itemRepo_->Delete(ctx, id, organizationID, std::move(actor)),
               "Failed to delete item: ");
    if (!deleted) co_return deleted;
    logger_->Info("Item deleted successfully: ", id);
    co_return deleted;
  }

  boost::asio::awaitable<Result<models::CheckedWrite<models::Item>>> UpdateItemIf(
      Context ctx, Uuid id, Uuid organizationID, models::CreateItemRequest request,
      models::RecordCheck<models::Item> check) override {
    logger_->Info("Updating item: ", id, " for organization: ", organizationID);
    // Both lambdas capture this call's parameters by reference. That holds because CheckedChange
    // is awaited here, so the parameters outlive its use of the lambdas.
    auto read = [&]() -> boost::asio::awaitable<Result<models::Item>> {
      co_return Logged(*logger_, co_await itemRepo_->GetByID(ctx, id, organizationID),
                       "Failed to get item for update: ");
    };
    auto change = [&](const models::Item& seen) -> boost::asio::awaitable<Result<models::Item>> {
      // Works on a copy, because seen must stay as it was read: the store is given both, the new
      // values to write and the old ones to compare with.
      models::Item item = seen;
      // The request is copied, not moved, so a second run of change would still find its fields
      // filled. Moving it would make such a run write empty values.
      Apply(item, request);
      auto updated = co_await itemRepo_->UpdateIfUnchanged(ctx, item, seen);
      if (!updated) co_return Fail(
            LoggedUnlessRaced(*logger_, std::move(updated.error()), "Failed to update item: "));
      co_return item;
    };
    auto written = co_await CheckedChange(read, check, change);
    // Logged just when CheckedChange gave a result; a failure of the read or the write goes back
    // to the caller as an error.
    if (written) LogChecked(*logger_, *written, "Item updated successfully: ", kItemChanged, id);
    co_return written;
  }

  boost::asio::awaitable<Result<models::CheckedWrite<models::Item>>> DeleteItemIf(
      Context ctx, Uuid id, Uuid organizationID, models::RecordCheck<models::Item> check,
      models::Actor actor) override {
    logger_->Info("Deleting item: ", id, " for organization: ", organizationID);
    auto read = [&]() -> boost::asio::awaitable<Result<models::Item>> {
      co_return Logged(*logger_, co_await itemRepo_->GetByID(ctx, id, organizationID),
                       "Failed to get item for delete: ");
    };
    auto change = [&](const models::Item& seen) -> boost::asio::awaitable<Result<models::Item>> {
      // The actor is passed without a move for the same reason as the request in UpdateItemIf: the
      // lambda stays fit to run again.
      auto deleted = co_await itemRepo_->DeleteIfUnchanged(ctx, seen, actor);
      if (!deleted) co_return Fail(
            LoggedUnlessRaced(*logger_, std::move(deleted.error()), "Failed to delete item: "));
      // Nothing is left to read after a delete, so the item as last seen stands for the result and
      // the change step keeps the same type as in an update.
      co_return seen;
    };
    auto written = co_await CheckedChange(read, check, change);
    if (written) LogChecked(*logger_, *written, "Item deleted successfully: ", kItemChanged, id);
    co_return written;
  }

  boost::asio::awaitable<Result<models::Part<models::Item, models::NameKey>>> SearchItems(
      Context ctx, Uuid organizationID, std::string query, std::string category,
      std::optional<models::NameKey> after, std::int64_t limit) override {
    // As in GetItems, just the first part of a search is logged.
    if (!after) {
      logger_->Info("Searching items for organization: ", organizationID, " query: ", query,
                    " category: ", category);
    }
    co_return Logged(*logger_,
                     co_await itemRepo_->Search(ctx, organizationID, std::move(query),
                                                std::move(category), std::move(after), limit),
                     "Failed to search items: ");
  }

 private:
  // All three editable fields are replaced; an omitted one is emptied.
  static void Apply(models::Item& item, models::CreateItemRequest request) {
    // The request is taken by value, so each caller decides: UpdateItem moves its request in,
    // while UpdateItemIf passes a copy and keeps its own.
    item.Name = std::move(request.Name);
    item.Description = std::move(request.Description);
    item.Category = std::move(request.Category);
  }

  std::shared_ptr<repository::ItemRepository> itemRepo_;
  std::unique_ptr<logger::Logger> logger_;
};

}  // namespace

std::shared_ptr<ItemService> NewItemService(std::shared_ptr<repository::ItemRepository> itemRepo) {
  return std::make_shared<itemService>(std::move(itemRepo));
}

}  // namespace kb::service
