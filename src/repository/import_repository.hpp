// The import store: writes the records of an imported file many rows to a
// statement, inside one transaction on one pooled connection that the
// caller opens with Begin and passes to every step. Every statement is
// scoped by organization; a row of another organization behaves exactly
// like a missing one. Placements are written with their ledger entries in
// the same statement, as the single-record changes are.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/actor.hpp"
#include "models/records.hpp"

namespace kb::repository {

// The records an import writes, by table.
enum class ImportTable { Items, Locations, Placements };

class ImportRepository {
 public:
  virtual ~ImportRepository() = default;

  // Opens the import's transaction. "failed to begin import: ...".
  virtual boost::asio::awaitable<Result<std::unique_ptr<database::Transaction>>> Begin(
      Context ctx) = 0;

  // Of ids, the ones that name a record of table in the organization, each
  // with the item it places (placements) or the nil id (others).
  // "failed to look up imported ids: ...".
  virtual boost::asio::awaitable<Result<std::vector<std::pair<Uuid, Uuid>>>> Existing(
      Context ctx, database::Transaction& tx, ImportTable table, Uuid organizationID,
      std::span<const Uuid> ids) = 0;

  // Inserts the records. "failed to import items: ..." (locations, ...).
  virtual boost::asio::awaitable<Result<void>> CreateItems(Context ctx, database::Transaction& tx,
                                                           std::span<const models::Item> items) = 0;
  virtual boost::asio::awaitable<Result<void>> CreateLocations(
      Context ctx, database::Transaction& tx,
      std::span<const models::StorageLocation> locations) = 0;
  // Each with its "placed" entry by actor.
  virtual boost::asio::awaitable<Result<void>> PlaceItems(
      Context ctx, database::Transaction& tx, std::span<const models::ItemPlacement> placements,
      models::Actor actor) = 0;

  // Replaces what a record's single-record update replaces, for the records
  // whose id names one of the organization (their OrganizationID); gives
  // the ids it changed. "failed to import items: ..." (locations, ...).
  virtual boost::asio::awaitable<Result<std::vector<Uuid>>> UpdateItems(
      Context ctx, database::Transaction& tx, std::span<const models::Item> items) = 0;
  virtual boost::asio::awaitable<Result<std::vector<Uuid>>> UpdateLocations(
      Context ctx, database::Transaction& tx,
      std::span<const models::StorageLocation> locations) = 0;
  // Sets the parent_id of each location (by ID, in its OrganizationID) to
  // its ParentID. "failed to import locations: ...".
  virtual boost::asio::awaitable<Result<void>> SetParents(
      Context ctx, database::Transaction& tx,
      std::span<const models::StorageLocation> locations) = 0;
  // Moves a placement whose location differs and re-counts one whose
  // quantity differs, each change with its entry ("moved", then
  // "recounted") by actor, as the single-record move and re-count do; its
  // item stays. Gives the ids of the placements found.
  virtual boost::asio::awaitable<Result<std::vector<Uuid>>> ChangePlacements(
      Context ctx, database::Transaction& tx, std::span<const models::ItemPlacement> placements,
      models::Actor actor) = 0;
};

std::shared_ptr<ImportRepository> NewImportRepository(std::shared_ptr<database::Handle> db);

}  // namespace kb::repository
