// The stock operations endpoints over the operations service.
#include "api/handlers/operations_handler.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include "api/handlers/request_steps.hpp"
#include "models/history_binding.hpp"

namespace kb::handlers {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kInvalidQuery = "Invalid query parameters";

// The paging of the combined search and the history: a page below 1 reads as
// the first, a page size below 1 as the default; there is no upper bound.
void NormalisePaging(std::int64_t& page, std::int64_t& pageSize) {
  if (page < 1) page = 1;
  if (pageSize < 1) pageSize = 20;
}

}  // namespace

OperationsHandler::OperationsHandler(std::shared_ptr<service::OperationsService> operationsService)
    : operationsService_(std::move(operationsService)) {}

awaitable<void> OperationsHandler::PlaceItem(http::Request& req, http::Response& res) {
  auto caller = RequireCaller(req, res);
  if (!caller) co_return;
  auto body = BindBody<models::PlaceItemRequest>(req, res, validate_);
  if (!body) co_return;
  auto placement = co_await operationsService_->PlaceItem(req.Ctx(), caller->organizationID,
                                                          *body, std::move(caller->actor));
  if (!placement) {
    res.JsonError(500, "Failed to place item");
    co_return;
  }
  WriteRecord(res, 201, *placement);
}

awaitable<void> OperationsHandler::MoveItem(http::Request& req, http::Response& res) {
  auto caller = RequireCaller(req, res);
  if (!caller) co_return;
  auto placementID = RequirePathId(req, res, "id", "Invalid placement ID");
  if (!placementID) co_return;
  auto body = BindBody<models::MoveItemRequest>(req, res, validate_);
  if (!body) co_return;
  auto moved = co_await operationsService_->MoveItem(req.Ctx(), *placementID, body->NewLocationID,
                                                     caller->organizationID,
                                                     std::move(caller->actor));
  if (!moved) {
    res.JsonError(404, "Placement not found");
    co_return;
  }
  WriteMessage(res, 200, "Item moved successfully");
}

awaitable<void> OperationsHandler::Search(http::Request& req, http::Response& res) {
  auto orgID = RequireOrganization(req, res);
  if (!orgID) co_return;
  auto query = models::BindSearchRequest(
      [&req](std::string_view key) { return req.QueryFirst(key); });
  if (!query) {
    res.JsonError(400, kInvalidQuery);
    co_return;
  }
  NormalisePaging(query->Page, query->PageSize);
  auto found = co_await operationsService_->Search(req.Ctx(), *orgID, std::move(*query));
  if (!found) {
    res.JsonError(500, "Failed to search");
    co_return;
  }
  WriteRecord(res, 200, *found);
}

awaitable<void> OperationsHandler::GetItemPlacements(http::Request& req, http::Response& res) {
  auto orgID = RequireOrganization(req, res);
  if (!orgID) co_return;
  auto itemID = RequirePathId(req, res, "item_id", "Invalid item ID");
  if (!itemID) co_return;
  auto placements = co_await operationsService_->GetItemPlacements(req.Ctx(), *itemID, *orgID);
  if (!placements) {
    res.JsonError(404, "Item not found");
    co_return;
  }
  WriteRecord(res, 200, *placements);
}

awaitable<void> OperationsHandler::GetLocationPlacements(http::Request& req,
                                                         http::Response& res) {
  auto orgID = RequireOrganization(req, res);
  if (!orgID) co_return;
  auto locationID = RequirePathId(req, res, "location_id", "Invalid location ID");
  if (!locationID) co_return;
  auto placements =
      co_await operationsService_->GetLocationPlacements(req.Ctx(), *locationID, *orgID);
  if (!placements) {
    res.JsonError(404, "Location not found");
    co_return;
  }
  WriteRecord(res, 200, *placements);
}

awaitable<void> OperationsHandler::UpdateQuantity(http::Request& req, http::Response& res) {
  auto caller = RequireCaller(req, res);
  if (!caller) co_return;
  auto placementID = RequirePathId(req, res, "id", "Invalid placement ID");
  if (!placementID) co_return;
  auto body = BindBody<models::UpdateQuantityRequest>(req, res, validate_);
  if (!body) co_return;
  auto updated = co_await operationsService_->UpdateQuantity(
      req.Ctx(), *placementID, body->Quantity, caller->organizationID, std::move(caller->actor));
  if (!updated) {
    res.JsonError(404, "Placement not found");
    co_return;
  }
  WriteMessage(res, 200, "Quantity updated successfully");
}

awaitable<void> OperationsHandler::DeletePlacement(http::Request& req, http::Response& res) {
  auto caller = RequireCaller(req, res);
  if (!caller) co_return;
  auto placementID = RequirePathId(req, res, "id", "Invalid placement ID");
  if (!placementID) co_return;
  auto deleted = co_await operationsService_->DeletePlacement(
      req.Ctx(), *placementID, caller->organizationID, std::move(caller->actor));
  if (!deleted) {
    res.JsonError(404, "Placement not found");
    co_return;
  }
  res.NoContent();
}

awaitable<void> OperationsHandler::GetHistory(http::Request& req, http::Response& res) {
  auto orgID = RequireOrganization(req, res);
  if (!orgID) co_return;
  auto query = models::BindHistoryRequest(
      [&req](std::string_view key) { return req.QueryFirst(key); });
  if (!query) {
    res.JsonError(400, kInvalidQuery);
    co_return;
  }
  NormalisePaging(query->Page, query->PageSize);
  auto history = co_await operationsService_->GetHistory(req.Ctx(), *orgID, std::move(*query));
  if (!history) {
    res.JsonError(500, "Failed to get stock history");
    co_return;
  }
  WriteRecord(res, 200, *history);
}

std::shared_ptr<OperationsHandler> NewOperationsHandler(
    std::shared_ptr<service::OperationsService> operationsService) {
  return std::make_shared<OperationsHandler>(std::move(operationsService));
}

}  // namespace kb::handlers
