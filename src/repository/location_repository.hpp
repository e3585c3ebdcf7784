// The location store: the only code that reads and writes storage_locations.
// Every statement is scoped by organization; a row of another organization
// behaves exactly like a missing one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/actor.hpp"
#include "models/page_keys.hpp"
#include "models/records.hpp"
#include "models/template_tree.hpp"

namespace kb::repository {

class LocationRepository {
 public:
  virtual ~LocationRepository() = default;

  // "failed to marshal coordinates: ...", "failed to create storage location: ...".
  virtual boost::asio::awaitable<Result<void>> Create(Context ctx,
                                                      const models::StorageLocation& location) = 0;

  // "storage location not found", "failed to get storage location: ...",
  // "failed to unmarshal coordinates: ...".
  virtual boost::asio::awaitable<Result<models::StorageLocation>> GetByID(Context ctx, Uuid id,
                                                                          Uuid organizationID) = 0;

  // The organization's locations in name order (then id), read in parts:
  // at most limit locations from the start, or after the location of key
  // `after`. "failed to query storage locations: ...", "failed to scan
  // storage location: ...", "failed to unmarshal coordinates: ...".
  virtual boost::asio::awaitable<
      Result<models::Part<models::StorageLocation, models::NameKey>>>
  GetByOrganization(Context ctx, Uuid organizationID, std::optional<models::NameKey> after,
                    std::int64_t limit) = 0;

  // Replaces parent, name, address, type and coordinates.
  // "failed to marshal coordinates: ...", "failed to update storage location: ...",
  // "failed to get rows affected: ...", "storage location not found".
  virtual boost::asio::awaitable<Result<void>> Update(Context ctx,
                                                      const models::StorageLocation& location) = 0;

  // "failed to delete storage location: ...", "failed to get rows affected: ...",
  // "storage location not found".
  // Removes the placements the location holds in the same statement and
  // records them as removed by actor; fails when a placement arrives there
  // meanwhile. Child locations stay.
  virtual boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid id, Uuid organizationID,
                                                      models::Actor actor) = 0;

  // Update and Delete, made only while the row is still as `seen` (the
  // record as it was read), compared in the change's own statement: "storage location
  // not found" also when it has changed since.
  virtual boost::asio::awaitable<Result<void>> UpdateIfUnchanged(Context ctx,
                                                                 const models::StorageLocation& changed,
                                                                 const models::StorageLocation& seen) = 0;
  virtual boost::asio::awaitable<Result<void>> DeleteIfUnchanged(Context ctx,
                                                                 const models::StorageLocation& seen,
                                                                 models::Actor actor) = 0;

  // Direct children in name order; the absent list when there are none (also
  // for a parent that exists nowhere). "failed to query child locations: ...",
  // "failed to scan child location: ...", "failed to unmarshal coordinates: ...".
  virtual boost::asio::awaitable<Result<models::List<models::StorageLocation>>> GetChildren(
      Context ctx, Uuid parentID, Uuid organizationID) = 0;

  // Creates locations[i] with ids[i], a location without a parent in the
  // list under parentID (the top level when absent), one without an address
  // with parentID's address (the empty text at the top level), all created
  // at createdAt: in one transaction, in a few statements whatever their
  // number. With dryRun, only the checks. Refused, creating nothing, when
  // parentID is no location of the organization (ParentMissing) or a name at
  // the top of the list is taken under it (NamesTaken, those names in name
  // order); two of them under the same parent run one after the other.
  // "failed to create locations: ...".
  virtual boost::asio::awaitable<Result<models::TreeCreation>> CreateTree(
      Context ctx, Uuid organizationID, std::optional<Uuid> parentID,
      std::span<const models::ExpandedLocation> locations, std::span<const Uuid> ids,
      Timestamp createdAt, bool dryRun) = 0;

  // The location and everything under it, in no particular order, down to
  // maxLevels levels and at most maxCount + 1 locations (one more tells
  // that there are more). Empty when
  // the location is no location of the organization.
  // "failed to read location tree: ...", "failed to scan location tree: ...".
  virtual boost::asio::awaitable<Result<std::vector<models::StorageLocation>>> GetSubtree(
      Context ctx, Uuid rootID, Uuid organizationID, std::size_t maxLevels,
      std::size_t maxCount) = 0;
};

std::shared_ptr<LocationRepository> NewLocationRepository(std::shared_ptr<database::Handle> db);

}  // namespace kb::repository
