// The storage-location endpoints: identity, path id, body and validation
// through the shared request steps, then the location service.
#include "api/handlers/location_handler.hpp"

#include <utility>

#include "api/handlers/request_steps.hpp"

namespace kb::handlers {

namespace {
constexpr std::string_view kInvalidID = "Invalid location ID";
constexpr std::string_view kNotFound = "Location not found";
}  // namespace

boost::asio::awaitable<void> LocationHandler::GetLocations(http::Request& req,
                                                           http::Response& res) {
  auto organization = RequireOrganization(req, res);
  if (!organization) co_return;
  auto locations = co_await locationService_->GetLocations(req.Ctx(), *organization);
  if (!locations) co_return res.JsonError(500, "Failed to get locations");
  WriteRecord(res, 200, *locations);
}

boost::asio::awaitable<void> LocationHandler::CreateLocation(http::Request& req,
                                                             http::Response& res) {
  auto organization = RequireOrganization(req, res);
  if (!organization) co_return;
  auto request = BindBody<models::CreateLocationRequest>(req, res, validate_);
  if (!request) co_return;
  auto location =
      co_await locationService_->CreateLocation(req.Ctx(), *organization, std::move(*request));
  if (!location) co_return res.JsonError(500, "Failed to create location");
  WriteRecord(res, 201, *location);
}

boost::asio::awaitable<void> LocationHandler::GetLocation(http::Request& req, http::Response& res) {
  auto organization = RequireOrganization(req, res);
  if (!organization) co_return;
  auto id = RequirePathId(req, res, "id", kInvalidID);
  if (!id) co_return;
  auto location = co_await locationService_->GetLocation(req.Ctx(), *id, *organization);
  if (!location) co_return res.JsonError(404, kNotFound);
  WriteRecord(res, 200, *location);
}

boost::asio::awaitable<void> LocationHandler::UpdateLocation(http::Request& req,
                                                             http::Response& res) {
  auto organization = RequireOrganization(req, res);
  if (!organization) co_return;
  auto id = RequirePathId(req, res, "id", kInvalidID);
  if (!id) co_return;
  auto request = BindBody<models::CreateLocationRequest>(req, res, validate_);
  if (!request) co_return;
  auto location =
      co_await locationService_->UpdateLocation(req.Ctx(), *id, *organization, std::move(*request));
  if (!location) co_return res.JsonError(404, kNotFound);
  WriteRecord(res, 200, *location);
}

boost::asio::awaitable<void> LocationHandler::DeleteLocation(http::Request& req,
                                                             http::Response& res) {
  auto caller = RequireCaller(req, res);
  if (!caller) co_return;
  auto id = RequirePathId(req, res, "id", kInvalidID);
  if (!id) co_return;
  auto deleted = co_await locationService_->DeleteLocation(req.Ctx(), *id, caller->organizationID,
                                                           std::move(caller->actor));
  if (!deleted) co_return res.JsonError(404, kNotFound);
  res.NoContent();
}

boost::asio::awaitable<void> LocationHandler::GetChildren(http::Request& req, http::Response& res) {
  auto organization = RequireOrganization(req, res);
  if (!organization) co_return;
  auto parent = RequirePathId(req, res, "id", "Invalid parent location ID");
  if (!parent) co_return;
  auto children = co_await locationService_->GetChildren(req.Ctx(), *parent, *organization);
  if (!children) co_return res.JsonError(404, "Parent location not found");
  WriteRecord(res, 200, *children);
}

std::shared_ptr<LocationHandler> NewLocationHandler(
    std::shared_ptr<service::LocationService> locationService) {
  return std::make_shared<LocationHandler>(std::move(locationService));
}

}  // namespace kb::handlers
