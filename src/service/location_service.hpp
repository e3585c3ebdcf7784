// The location service: assigns the system-owned fields of a new location,
// turns an update into a full replacement of the editable fields, and logs
// every operation. Store errors come back unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "models/actor.hpp"
#include "models/checked_write.hpp"
#include "models/page_keys.hpp"
#include "models/records.hpp"

// The stores are reached through their interfaces only; the implementation
// includes their headers.
namespace kb::repository {
class LocationRepository;
}  // namespace kb::repository

namespace kb::service {

class LocationService {
 public:
  virtual ~LocationService() = default;

  // A new id and creation time; parent, name, address, type and coordinates
  // as requested (the parent is not looked up).
  virtual boost::asio::awaitable<Result<models::StorageLocation>> CreateLocation(
      Context ctx, Uuid organizationID, models::CreateLocationRequest request) = 0;
  virtual boost::asio::awaitable<Result<models::StorageLocation>> GetLocation(
      Context ctx, Uuid id, Uuid organizationID) = 0;
  // The organization's locations in parts (for its list and its export):
  // at most limit, from the start or after `after`. The first part logs the
  // reading.
  virtual boost::asio::awaitable<
      Result<models::Part<models::StorageLocation, models::NameKey>>>
  GetLocations(Context ctx, Uuid organizationID, std::optional<models::NameKey> after,
               std::int64_t limit) = 0;
  // All five editable fields are replaced; an omitted one is cleared.
  virtual boost::asio::awaitable<Result<models::StorageLocation>> UpdateLocation(
      Context ctx, Uuid id, Uuid organizationID, models::CreateLocationRequest request) = 0;
  // The placements of the location go with it, recorded as removed by actor.
  virtual boost::asio::awaitable<Result<void>> DeleteLocation(Context ctx, Uuid id, Uuid organizationID,
                                                  models::Actor actor) = 0;
  // UpdateLocation and DeleteLocation made only when check accepts the stored record, and
  // only while it is still the one checked: otherwise refused, with the
  // record as stored.
  virtual boost::asio::awaitable<Result<models::CheckedWrite<models::StorageLocation>>> UpdateLocationIf(
      Context ctx, Uuid id, Uuid organizationID, models::CreateLocationRequest request,
      models::RecordCheck<models::StorageLocation> check) = 0;
  virtual boost::asio::awaitable<Result<models::CheckedWrite<models::StorageLocation>>> DeleteLocationIf(
      Context ctx, Uuid id, Uuid organizationID, models::RecordCheck<models::StorageLocation> check,
      models::Actor actor) = 0;
  virtual boost::asio::awaitable<Result<models::List<models::StorageLocation>>> GetChildren(
      Context ctx, Uuid parentID, Uuid organizationID) = 0;
};

std::shared_ptr<LocationService> NewLocationService(
    std::shared_ptr<repository::LocationRepository> locationRepo);

}  // namespace kb::service
