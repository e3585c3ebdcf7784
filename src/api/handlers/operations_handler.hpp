// The stock operations endpoints: placing, moving, re-counting and removing
// placements, the placement lists of an item or a location, and the combined
// search, and the stock history. Every service failure maps to the endpoint's
// one fixed answer (failure_statuses.hpp). The stock changes pass the caller's identity on as the
// acting user of the change.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "models/validator.hpp"
#include "service/operations_service.hpp"

namespace kb::handlers {

class OperationsHandler {
 public:
  explicit OperationsHandler(std::shared_ptr<service::OperationsService> operationsService);

  // POST /api/operations/place-item: 201 with the new placement.
  boost::asio::awaitable<void> PlaceItem(http::Request& req, http::Response& res);
  // POST /api/operations/move-item/:id
  boost::asio::awaitable<void> MoveItem(http::Request& req, http::Response& res);
  // GET /api/operations/search
  boost::asio::awaitable<void> Search(http::Request& req, http::Response& res);
  // GET /api/operations/items/:item_id/placements
  boost::asio::awaitable<void> GetItemPlacements(http::Request& req, http::Response& res);
  // GET /api/operations/locations/:location_id/placements
  boost::asio::awaitable<void> GetLocationPlacements(http::Request& req, http::Response& res);
  // GET /api/operations/placements/export: the organization's placements as
  // CSV, newest first.
  boost::asio::awaitable<void> ExportPlacements(http::Request& req, http::Response& res);
  // PUT /api/operations/placements/:id/quantity
  boost::asio::awaitable<void> UpdateQuantity(http::Request& req, http::Response& res);
  // DELETE /api/operations/placements/:id: 204 without a body.
  boost::asio::awaitable<void> DeletePlacement(http::Request& req, http::Response& res);
  // GET /api/operations/history: a page of stock movements, newest first.
  boost::asio::awaitable<void> GetHistory(http::Request& req, http::Response& res);

 private:
  std::shared_ptr<service::OperationsService> operationsService_;
  models::Validator validate_;
};

std::shared_ptr<OperationsHandler> NewOperationsHandler(
    std::shared_ptr<service::OperationsService> operationsService);

}  // namespace kb::handlers
