// The storage-location endpoints (protected). Every service failure maps to
// the endpoint's one fixed answer (failure_statuses.hpp); the service's text
// never reaches clients.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "api/handlers/list_answer.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "models/validator.hpp"
#include "service/location_service.hpp"

namespace kb::handlers {

class LocationHandler {
 public:
  explicit LocationHandler(std::shared_ptr<service::LocationService> locationService)
      : locationService_(std::move(locationService)) {}

  // GET /api/locations: 200 list (null when none); 500 "Failed to get locations".
  boost::asio::awaitable<void> GetLocations(http::Request& req, http::Response& res);
  // GET /api/locations/export: 200 the organization's locations as CSV, in
  // the list's order; 500 "Failed to export locations".
  boost::asio::awaitable<void> ExportLocations(http::Request& req, http::Response& res);
  // POST /api/locations: 201 the new location; 400 "Invalid request body" or
  // "Validation failed"; 500 "Failed to create location".
  boost::asio::awaitable<void> CreateLocation(http::Request& req, http::Response& res);
  // GET /api/locations/:id: 200; 400 "Invalid location ID"; 404 "Location not found".
  boost::asio::awaitable<void> GetLocation(http::Request& req, http::Response& res);
  // PUT /api/locations/:id: 200 the updated location; 400 "Invalid location ID",
  // "Invalid request body" or "Validation failed"; 404 "Location not found".
  boost::asio::awaitable<void> UpdateLocation(http::Request& req, http::Response& res);
  // DELETE /api/locations/:id: 204; 400 "Invalid location ID"; 404 "Location not found".
  boost::asio::awaitable<void> DeleteLocation(http::Request& req, http::Response& res);
  // GET /api/locations/:id/children: 200 list (null when none); 400 "Invalid
  // parent location ID"; 404 "Parent location not found".
  boost::asio::awaitable<void> GetChildren(http::Request& req, http::Response& res);

 private:
  // The part reader of the organization's locations, for the list and the
  // export; handed over as the items' is (item_handler.hpp).
  ReadPart<models::StorageLocation, models::NameKey> ReadLocations(const http::Request& req,
                                                                   Uuid organizationID) const;

  std::shared_ptr<service::LocationService> locationService_;
  models::Validator validate_;
};

std::shared_ptr<LocationHandler> NewLocationHandler(
    std::shared_ptr<service::LocationService> locationService);

}  // namespace kb::handlers
