// The placement store: the only code that reads and writes item_placements,
// and the combined search of items with the locations that hold them. Every
// statement is scoped by organization; a row of another organization behaves
// exactly like a missing one. The store applies no business rule and logs
// nothing. Every stock change writes its stock_movements row, naming the
// acting user, in the same statement as the change.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/actor.hpp"
#include "models/page_keys.hpp"
#include "models/records.hpp"
#include "models/stock_change.hpp"

namespace kb::repository {

// Which page of the search to read: at most limit matches after skipping
// offset of them, in the search's order.
struct SearchWindow {
  std::int64_t limit = 20;
  std::int64_t offset = 0;
};

// One page of the search and the number of every match.
struct SearchPage {
  models::List<models::ItemWithLocation> items;  // absent when the page is empty
  std::int64_t totalCount = 0;
  // The key of the page's last row when matches follow it.
  std::optional<models::SearchKey> next;
};

class OperationsRepository {
 public:
  virtual ~OperationsRepository() = default;

  // Records the placement as removed. "failed to delete item placement: ...",
  // "failed to get rows affected: ...", "item placement not found".
  virtual boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid id, Uuid orgID,
                                                      models::Actor actor) = 0;

  // "item placement not found", "failed to get item placement: ...".
  virtual boost::asio::awaitable<Result<models::ItemPlacement>> GetByID(Context ctx, Uuid id,
                                                                        Uuid orgID) = 0;

  // The organization's placements in parts, newest first (then by id, the
  // greater first): at most limit from the start, or after the placement of
  // key `after`. "failed to query item placements: ...", "failed to scan
  // item placement: ...".
  virtual boost::asio::awaitable<Result<models::Part<models::ItemPlacement, models::PlacementKey>>>
  GetPartByOrganization(Context ctx, Uuid orgID, std::optional<models::PlacementKey> after,
                        std::int64_t limit) = 0;

  // The item's placements newest first (then by id, the greater first), in
  // parts as GetPartByOrganization reads them.
  // "failed to query item placements: ...", "failed to scan item placement: ...".
  virtual boost::asio::awaitable<Result<models::Part<models::ItemPlacement, models::PlacementKey>>>
  GetByItem(Context ctx, Uuid itemID, Uuid orgID, std::optional<models::PlacementKey> after,
            std::int64_t limit) = 0;

  // The location's placements, in the same order and parts.
  // "failed to query location placements: ...", "failed to scan item placement: ...".
  virtual boost::asio::awaitable<Result<models::Part<models::ItemPlacement, models::PlacementKey>>>
  GetByLocation(Context ctx, Uuid locationID, Uuid orgID,
                std::optional<models::PlacementKey> after, std::int64_t limit) = 0;

  // Records the move from the location the placement had when it was locked;
  // with expectedQuantity, only when the locked placement holds that quantity
  // (else the change is refused and nothing is written).
  // "failed to move item: ...", "item placement not found".
  virtual boost::asio::awaitable<Result<models::StockChange>> MoveItem(
      Context ctx, Uuid placementID, Uuid newLocationID, Uuid orgID,
      std::optional<std::int64_t> expectedQuantity, models::Actor actor) = 0;

  // Records the placement as placed. "failed to place item: ...".
  virtual boost::asio::awaitable<Result<void>> PlaceItem(Context ctx,
                                                         models::ItemPlacement placement,
                                                         models::Actor actor) = 0;

  // Items with the locations holding them, filtered by text (item name or
  // description), exact category and location address; an empty filter is
  // left out. Ordered by item name, location name, placement id; only the
  // window's rows are read, or with `after` the window's limit of rows that
  // follow that key (the window's offset is then not used). "failed to search items with locations: ...",
  // "failed to scan item with location: ...", "failed to unmarshal coordinates: ...".
  virtual boost::asio::awaitable<Result<SearchPage>> Search(Context ctx, Uuid orgID,
                                                            std::string query,
                                                            std::string category,
                                                            std::string address,
                                                            SearchWindow window,
                                                            std::optional<models::SearchKey> after) = 0;

  // Records the re-count from the quantity the placement had when it was
  // locked; expectedQuantity as in MoveItem. "failed to update quantity:
  // ...", "item placement not found".
  virtual boost::asio::awaitable<Result<models::StockChange>> UpdateQuantity(
      Context ctx, Uuid id, std::int64_t quantity, Uuid orgID,
      std::optional<std::int64_t> expectedQuantity, models::Actor actor) = 0;
};

std::shared_ptr<OperationsRepository> NewOperationsRepository(
    std::shared_ptr<database::Handle> db);

}  // namespace kb::repository
