// The operations service over the placement, item and location stores.
#include "service/operations_service.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "common/concurrently.hpp"
#include "logger/logger.hpp"
#include "repository/history_repository.hpp"
#include "repository/item_repository.hpp"
#include "repository/location_repository.hpp"
#include "repository/operations_repository.hpp"
#include "service/logged.hpp"

namespace kb::service {

namespace {

using boost::asio::awaitable;

// The rows of page `page` (from 1) of `pageSize` rows, for the combined
// search and the history alike. An offset beyond the
// 64-bit range is held at its end: such a page is past every match anyway.
repository::SearchWindow PageWindow(std::int64_t page, std::int64_t pageSize) {
  // For example, page 3 of 20 rows gives limit 20 and offset 40, and page 1 gives offset 0.
  repository::SearchWindow window;
  window.limit = pageSize;
  // On overflow the builtin returns true and leaves the wrapped product in window.offset, so the
  // value must be replaced. With page - 1 equal to 2^62 and 4 rows a page, the product 2^64 wraps
  // to 0, and the first page would be shown in place of an empty one.
  if (__builtin_mul_overflow(page - 1, pageSize, &window.offset)) {
    window.offset = std::numeric_limits<std::int64_t>::max();
  }
  return window;
}

// Changes to an existing placement first read it under the caller's organization and stop there if
// that fails; placing an item looks up the item and the location instead. Reads in parts take an
// optional key: without it a call is the first part, with it the call continues an earlier one.
// Search and SearchMore differ only in the window they build and in logging, and share ReadSearch
// for the rest. No state is kept between calls, so the position in a list travels entirely in the
// arguments.
class operationsService final : public OperationsService {
 public:
  operationsService(std::shared_ptr<repository::OperationsRepository> operationsRepo,
                    std::shared_ptr<repository::ItemRepository> itemRepo,
                    std::shared_ptr<repository::LocationRepository> locationRepo,
                    std::shared_ptr<repository::HistoryRepository> historyRepo)
      : operationsRepo_(std::move(operationsRepo)),
        itemRepo_(std::move(itemRepo)),
        locationRepo_(std::move(locationRepo)),
        historyRepo_(std::move(historyRepo)),
        log_(logger::NewServiceLogger()) {}

  awaitable<Result<void>> DeletePlacement(Context ctx, Uuid placementID, Uuid orgID,
                                          models::Actor actor) override {
    log_->Info("Deleting placement: ", placementID, " for organization: ", orgID);
    // The record is read only to fail early, with its own log text, when the placement cannot be
    // had; its contents are not used. Any error of the look-up is logged under this text, and the
    // cause printed after it tells a missing record from another failure.
    auto placement = Logged(*log_, co_await operationsRepo_->GetByID(ctx, placementID, orgID),
                            "Item placement not found or not accessible: ");
    // The look-up's result holds a placement and this method's holds nothing, so the error is
    // taken out and wrapped anew.
    if (!placement) co_return Fail(std::move(placement.error()));
    auto deleted =
        Logged(*log_, co_await operationsRepo_->Delete(ctx, placementID, orgID, std::move(actor)),
               "Failed to delete placement: ");
    if (deleted) log_->Info("Placement deleted successfully: ", placementID);
    co_return deleted;
  }

  awaitable<Result<models::Part<models::ItemPlacement, models::PlacementKey>>> ExportPlacements(
      Context ctx, Uuid orgID, std::optional<models::PlacementKey> after,
      std::int64_t limit) override {
    // Only the first part is logged, so an export read in many parts leaves one line. after is
    // tested here, before it is moved into the store call.
    if (!after) log_->Info("Exporting placements for organization: ", orgID);
    co_return Logged(*log_,
                     co_await operationsRepo_->GetPartByOrganization(ctx, orgID, std::move(after),
                                                                     limit),
                     "Failed to export placements: ");
  }

  awaitable<Result<models::Part<models::ItemPlacement, models::PlacementKey>>> GetItemPlacements(
      Context ctx, Uuid itemID, Uuid orgID, std::optional<models::PlacementKey> after,
      std::int64_t limit) override {
    // The item is looked up for the first part only, so that an unknown item is an error and not
    // an empty list. Later parts go straight to the store and spare that query; they still carry
    // itemID and orgID, so the rows asked for stay bound to both.
    if (!after) {
      log_->Info("Getting placements for item: ", itemID, " in organization: ", orgID);
      auto item = Logged(*log_, co_await itemRepo_->GetByID(ctx, itemID, orgID),
                         "Item not found or not accessible: ");
      if (!item) co_return Fail(std::move(item.error()));
    }
    co_return Logged(*log_,
                     co_await operationsRepo_->GetByItem(ctx, itemID, orgID, std::move(after),
                                                         limit),
                     "Failed to get item placements: ");
  }

  awaitable<Result<models::Part<models::ItemPlacement, models::PlacementKey>>>
  GetLocationPlacements(Context ctx, Uuid locationID, Uuid orgID,
                        std::optional<models::PlacementKey> after, std::int64_t limit) override {
    // As in GetItemPlacements, the first part alone checks that the location can be found and logs
    // the reading.
    if (!after) {
      log_->Info("Getting placements for location: ", locationID, " in organization: ", orgID);
      auto location = Logged(*log_, co_await locationRepo_->GetByID(ctx, locationID, orgID),
                             "Location not found or not accessible: ");
      if (!location) co_return Fail(std::move(location.error()));
    }
    co_return Logged(*log_,
                     co_await operationsRepo_->GetByLocation(ctx, locationID, orgID,
                                                             std::move(after), limit),
                     "Failed to get location placements: ");
  }

  awaitable<Result<models::StockChange>> MoveItem(Context ctx, Uuid placementID,
                                                  Uuid newLocationID,
                                                  std::optional<std::int64_t> expectedQuantity,
                                                  Uuid orgID, models::Actor actor) override {
    log_->Info("Moving item placement: ", placementID, " to location: ", newLocationID,
               " for organization: ", orgID);
    // The placement is kept for more than the check: its LocationID is the old location named in
    // the success line below.
    auto placement = Logged(*log_, co_await operationsRepo_->GetByID(ctx, placementID, orgID),
                            "Item placement not found or not accessible: ");
    if (!placement) co_return Fail(std::move(placement.error()));
    // The target is looked up under the same orgID as the placement, and before anything is
    // changed, so a failure here leaves the stock as it was.
    auto location = Logged(*log_, co_await locationRepo_->GetByID(ctx, newLocationID, orgID),
                           "New location not found or not accessible: ");
    if (!location) co_return Fail(std::move(location.error()));
    // expectedQuantity goes to the store with the move and is not compared with the placement read
    // above, because that reading may be out of date by the time the move is made.
    auto moved = Logged(*log_,
                        co_await operationsRepo_->MoveItem(ctx, placementID, newLocationID, orgID,
                                                           expectedQuantity, std::move(actor)),
                        "Failed to move item: ");
    // A successful result does not yet mean a move: the store may have refused it over the
    // expected quantity, and then Made() is false. The success line therefore needs both tests,
    // and the caller has to look at Made() as well.
    if (moved && moved->Made())
      log_->Info("Item moved successfully from location: ", placement->LocationID,
                 " to: ", newLocationID);
    if (moved) LogRefusal(placementID, expectedQuantity, *moved);
    co_return moved;
  }

  awaitable<Result<models::ItemPlacement>> PlaceItem(Context ctx, Uuid orgID,
                                                     models::PlaceItemRequest req,
                                                     models::Actor actor) override {
    log_->Info("Placing item: ", req.ItemID, " in location: ", req.LocationID,
               " for organization: ", orgID);
    // The two look-ups are independent, so they go out together; their
    // outcomes are read as if one followed the other: a missing item is the
    // failure, whatever became of the location.
    auto lookItem = [&](Context step) { return itemRepo_->GetByID(step, req.ItemID, orgID); };
    // Both look-ups use the context they are handed, not the outer ctx, so that Concurrently
    // decides what each one runs under. They refer to req and orgID in this coroutine's frame, so
    // req must not be moved from before both are done.
    auto lookLocation = [&](Context step) {
      return locationRepo_->GetByID(step, req.LocationID, orgID);
    };
    auto found = co_await Concurrently(ctx, lookItem, lookLocation);
    // The outcomes stand in the order in which the look-ups were passed: 0 is the item, 1 the
    // location. If both fail, only the item's error is logged and returned, since the method ends
    // before the location's is read.
    auto item = Logged(*log_, std::move(std::get<0>(found)), "Item not found or not accessible: ");
    if (!item) co_return Fail(std::move(item.error()));
    auto location =
        Logged(*log_, std::move(std::get<1>(found)), "Location not found or not accessible: ");
    if (!location) co_return Fail(std::move(location.error()));
    // The id and the creation time are made here and the rest comes from the request and orgID.
    // This same record is what the caller gets back, so it must be complete before it is stored.
    models::ItemPlacement placement;
    placement.ID = Uuid::NewV4();
    placement.OrganizationID = orgID;
    placement.ItemID = req.ItemID;
    placement.LocationID = req.LocationID;
    placement.Quantity = req.Quantity;
    placement.CreatedAt = Timestamp::Now();
    // The store's answer is used only to tell success from failure. placement is passed without a
    // move because its id is logged and the record returned afterwards.
    auto placed =
        Logged(*log_, co_await operationsRepo_->PlaceItem(ctx, placement, std::move(actor)),
               "Failed to place item: ");
    if (!placed) co_return Fail(std::move(placed.error()));
    log_->Info("Item placed successfully: ", placement.ID);
    co_return placement;
  }

  awaitable<Result<models::Continued<models::SearchResponse, models::SearchKey>>> Search(
      Context ctx, Uuid orgID, models::SearchRequest req, std::optional<models::SearchKey> after,
      std::int64_t limit) override {
    log_->Info("Searching items with locations for organization: ", orgID, " query: ", req.Query);
    // The offset has to be worked out from the full page size before the limit is cut. With page
    // 3, 50 rows a page and a limit of 20, the window is offset 100 and limit 20; cutting first
    // would give offset 40, which lies inside page 1.
    repository::SearchWindow window = PageWindow(req.Page, req.PageSize);
    window.limit = std::min(window.limit, limit);
    co_return co_await ReadSearch(ctx, orgID, std::move(req), window, std::move(after));
  }

  awaitable<Result<models::Continued<models::SearchResponse, models::SearchKey>>> SearchMore(
      Context ctx, Uuid orgID, models::SearchRequest req, models::SearchKey after,
      std::int64_t limit) override {
    // Page and PageSize of the request are not used here: the place to go on from is the key, and
    // limit alone bounds the part. Nothing is logged at the start either, so a search continued in
    // several parts does not repeat the line that Search writes.
    repository::SearchWindow window;
    window.limit = limit;
    co_return co_await ReadSearch(ctx, orgID, std::move(req), window, std::move(after));
  }

  awaitable<Result<models::StockChange>> UpdateQuantity(
      Context ctx, Uuid placementID, std::int64_t quantity,
      std::optional<std::int64_t> expectedQuantity, Uuid orgID, models::Actor actor) override {
    log_->Info("Updating quantity for placement: ", placementID, " to: ", quantity,
               " in organization: ", orgID);
    // Only the success of this look-up matters. The quantity it read is not compared with
    // expectedQuantity; the store is given that value to judge at the time of the write.
    auto placement = Logged(*log_, co_await operationsRepo_->GetByID(ctx, placementID, orgID),
                            "Item placement not found or not accessible: ");
    if (!placement) co_return Fail(std::move(placement.error()));
    auto updated = Logged(*log_,
                          co_await operationsRepo_->UpdateQuantity(ctx, placementID, quantity,
                                                                   orgID, expectedQuantity,
                                                                   std::move(actor)),
                          "Failed to update quantity: ");
    // As in MoveItem, a refused change is a successful result with Made() false, so exactly one of
    // the success line and the refusal line is written.
    if (updated && updated->Made())
      log_->Info("Quantity updated successfully for placement: ", placementID);
    if (updated) LogRefusal(placementID, expectedQuantity, *updated);
    co_return updated;
  }

  awaitable<Result<models::Continued<models::HistoryResponse, models::HistoryKey>>> GetHistory(
      Context ctx, Uuid orgID, models::HistoryRequest req,
      std::optional<models::HistoryKey> after) override {
    log_->Info("Getting stock history for organization: ", orgID);
    // The criteria are copied across as they came, without being checked against each other or
    // against the stores.
    repository::HistoryFilters filters;
    filters.itemID = req.ItemID;
    filters.locationID = req.LocationID;
    filters.placementID = req.PlacementID;
    filters.since = req.Since;
    filters.until = req.Until;
    // The page window and the key are both handed over, and the store settles how they combine.
    // Here the window keeps the full page size, since this method has no separate limit to cut it
    // by.
    auto page = Logged(
        *log_,
        co_await historyRepo_->GetHistory(ctx, orgID, filters, PageWindow(req.Page, req.PageSize),
                                          after),
        "Failed to get stock history: ");
    if (!page) co_return Fail(std::move(page.error()));
    // The rows are moved out of the store's page, while the total and the key for the next part
    // are passed on unchanged.
    models::Continued<models::HistoryResponse, models::HistoryKey> history;
    history.page.Items = std::move(page->items);
    history.page.TotalCount = page->totalCount;
    history.next = page->next;
    co_return history;
  }

 private:
  // A change refused for its expected quantity is the client's race to
  // settle, not a failure of the service: an information line.
  void LogRefusal(Uuid placementID, std::optional<std::int64_t> expected,
                  const models::StockChange& change) {
    // Callers pass every successful change here, so one that was made returns at once. Past this
    // line both optionals are read without a test: a refusal must carry refusedAt and must come
    // from a call that gave an expected quantity.
    if (change.Made()) return;
    log_->Info("Quantity changed for placement: ", placementID, " expected: ", *expected,
               " current: ", *change.refusedAt);
  }

  std::shared_ptr<repository::OperationsRepository> operationsRepo_;
  std::shared_ptr<repository::ItemRepository> itemRepo_;
  std::shared_ptr<repository::LocationRepository> locationRepo_;
  std::shared_ptr<repository::HistoryRepository> historyRepo_;
  // One logger belongs to each service object, while the stores are shared with whoever else holds
  // them.
  std::unique_ptr<logger::Logger> log_;

  awaitable<Result<models::Continued<models::SearchResponse, models::SearchKey>>> ReadSearch(
      Context ctx, Uuid orgID, models::SearchRequest req, repository::SearchWindow window,
      std::optional<models::SearchKey> after) {
    // Only the three texts of the request are used, so the caller has to put paging into window
    // beforehand. A failure is logged here for Search and SearchMore alike, and neither logs it
    // again.
    auto page = Logged(*log_,
                       co_await operationsRepo_->Search(ctx, orgID, std::move(req.Query),
                                                        std::move(req.Category),
                                                        std::move(req.Address), window,
                                                        std::move(after)),
                       "Failed to search items with locations: ");
    if (!page) co_return Fail(std::move(page.error()));
    // The store's page is reshaped into the response: rows and total go into the page part, and
    // the key to continue from stays beside it.
    models::Continued<models::SearchResponse, models::SearchKey> found;
    found.page.Items = std::move(page->items);
    found.page.TotalCount = page->totalCount;
    found.next = std::move(page->next);
    co_return found;
  }
};

}  // namespace

// The class is local to this file, so this is how other files obtain the service. The four stores
// are kept for as long as the service lives.
std::shared_ptr<OperationsService> NewOperationsService(
    std::shared_ptr<repository::OperationsRepository> operationsRepo,
    std::shared_ptr<repository::ItemRepository> itemRepo,
    std::shared_ptr<repository::LocationRepository> locationRepo,
    std::shared_ptr<repository::HistoryRepository> historyRepo) {
  return std::make_shared<operationsService>(std::move(operationsRepo), std::move(itemRepo),
                                             std::move(locationRepo), std::move(historyRepo));
}

}  // namespace kb::service
