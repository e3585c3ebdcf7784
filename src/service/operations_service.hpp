// The operations service: places items at locations, moves and re-counts and
// removes placements, lists them and runs the combined search. Before each
// write it makes sure what the request names exists in the caller's
// organization. Store errors come back unchanged. Every change is recorded in
// the stock ledger under the acting user, which the caller passes in from the
// request's identity; the ledger is read back as the stock history.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "models/actor.hpp"
#include "models/page_keys.hpp"
#include "models/records.hpp"
#include "models/stock_change.hpp"
#include "models/stock_movement.hpp"

// The stores are reached through their interfaces only; the implementation
// includes their headers.
namespace kb::repository {
class OperationsRepository;
class ItemRepository;
class LocationRepository;
class HistoryRepository;
}  // namespace kb::repository

namespace kb::service {

class OperationsService {
 public:
  virtual ~OperationsService() = default;

  // The placement look-up's or the delete's error.
  virtual boost::asio::awaitable<Result<void>> DeletePlacement(Context ctx, Uuid placementID,
                                                               Uuid orgID,
                                                               models::Actor actor) = 0;

  // A part of the organization's placements for its export, newest first:
  // at most limit, from the start or after `after`. The first part logs the
  // export. The store's error.
  virtual boost::asio::awaitable<
      Result<models::Part<models::ItemPlacement, models::PlacementKey>>>
  ExportPlacements(Context ctx, Uuid orgID, std::optional<models::PlacementKey> after,
                   std::int64_t limit) = 0;

  // The item's placements newest first, in parts: at most limit, from the
  // start or after `after`. The first part looks the item up first and
  // logs the reading. The item look-up's or the list's error.
  virtual boost::asio::awaitable<Result<models::Part<models::ItemPlacement, models::PlacementKey>>>
  GetItemPlacements(Context ctx, Uuid itemID, Uuid orgID,
                    std::optional<models::PlacementKey> after, std::int64_t limit) = 0;

  // The same for a location's placements.
  virtual boost::asio::awaitable<Result<models::Part<models::ItemPlacement, models::PlacementKey>>>
  GetLocationPlacements(Context ctx, Uuid locationID, Uuid orgID,
                        std::optional<models::PlacementKey> after, std::int64_t limit) = 0;

  // The placement look-up's, the new location look-up's or the move's error;
  // with expectedQuantity, a refusal when the placement holds another one.
  virtual boost::asio::awaitable<Result<models::StockChange>> MoveItem(
      Context ctx, Uuid placementID, Uuid newLocationID, std::optional<std::int64_t> expectedQuantity,
      Uuid orgID, models::Actor actor) = 0;

  // The new placement as built here; the item look-up's, the location
  // look-up's or the insert's error.
  virtual boost::asio::awaitable<Result<models::ItemPlacement>> PlaceItem(
      Context ctx, Uuid orgID, models::PlaceItemRequest req, models::Actor actor) = 0;

  // The first `limit` matches (at most PageSize) of the requested page
  // (Page and PageSize at least 1), or with `after` of the PageSize matches
  // that follow that key, and the number of every match; with the key of the
  // last match read when matches follow it. A limit below PageSize reads a
  // large page in parts, the rest by SearchMore. The search's error.
  virtual boost::asio::awaitable<
      Result<models::Continued<models::SearchResponse, models::SearchKey>>>
  Search(Context ctx, Uuid orgID, models::SearchRequest req,
         std::optional<models::SearchKey> after, std::int64_t limit) = 0;
  // The next part of a page Search began: the `limit` matches that follow
  // `after` (the key the part before gave), as Search answers them but
  // without the number of every match. The search's error.
  virtual boost::asio::awaitable<
      Result<models::Continued<models::SearchResponse, models::SearchKey>>>
  SearchMore(Context ctx, Uuid orgID, models::SearchRequest req, models::SearchKey after,
             std::int64_t limit) = 0;

  // The placement look-up's or the update's error; expectedQuantity as in
  // MoveItem.
  virtual boost::asio::awaitable<Result<models::StockChange>> UpdateQuantity(
      Context ctx, Uuid placementID, std::int64_t quantity,
      std::optional<std::int64_t> expectedQuantity, Uuid orgID, models::Actor actor) = 0;

  // The requested page (Page and PageSize at least 1) of the organization's
  // stock movements, newest first, or with `after` the PageSize movements
  // that follow that key, and the number of every match; with the key of
  // the page's last movement when movements follow it. The history store's
  // error.
  virtual boost::asio::awaitable<
      Result<models::Continued<models::HistoryResponse, models::HistoryKey>>>
  GetHistory(Context ctx, Uuid orgID, models::HistoryRequest req,
             std::optional<models::HistoryKey> after) = 0;
};

std::shared_ptr<OperationsService> NewOperationsService(
    std::shared_ptr<repository::OperationsRepository> operationsRepo,
    std::shared_ptr<repository::ItemRepository> itemRepo,
    std::shared_ptr<repository::LocationRepository> locationRepo,
    std::shared_ptr<repository::HistoryRepository> historyRepo);

}  // namespace kb::service
