// The storage-location endpoints: identity, path id, body and validation
// through the shared request steps, then the location service.
#include "api/handlers/location_handler.hpp"

#include <utility>

#include "api/handlers/conditional_steps.hpp"
#include "api/handlers/list_answer.hpp"
#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/request_steps.hpp"

namespace kb::handlers {

namespace {
// Used where the id names the location itself, so a bad one is refused in these words.
constexpr PathId kLocationID{"id", "Invalid location ID"};
// Reads the same path parameter as kLocationID; only the refusal differs, as GetChildren takes the
// id for a parent.
constexpr PathId kParentID{"id", "Invalid parent location ID"};
}  // namespace

// Makes the part reader shared by the list and the export. The closure is stored in the response's
// body source and outlives this call, so it holds its own service pointer and context and refers
// to neither the handler nor the request.
ReadPart<models::StorageLocation, models::NameKey> LocationHandler::ReadLocations(
    const http::Request& req, Uuid organizationID) const {
  return [service = locationService_, ctx = req.Ctx(), organizationID](
             std::optional<models::NameKey> after, std::int64_t limit) {
    // A call without a key starts from the beginning; later calls bring the key the previous part
    // ended with.
    return service->GetLocations(ctx, organizationID, std::move(after), limit);
  };
}

// The reader is a named variable moved into the call, not a temporary within the co_await; keep it
// so when changing this.
boost::asio::awaitable<void> LocationHandler::GetLocations(http::Request& req,
                                                           http::Response& res) {
  auto in = Admit(req, res);
  if (!in) co_return;
  auto read = ReadLocations(req, in->caller.organizationID);
  co_await AnswerList(res, failures::kGetLocations, std::move(read));
}

// Differs from GetLocations in the answer's form and the failure row alone, so a change to
// ReadLocations affects both routes.
boost::asio::awaitable<void> LocationHandler::ExportLocations(http::Request& req,
                                                              http::Response& res) {
  auto in = Admit(req, res);
  if (!in) co_return;
  auto read = ReadLocations(req, in->caller.organizationID);
  co_await AnswerExport(res, failures::kExportLocations, std::move(read));
}

// Stores the location under the organization of the caller's identity, so a body cannot choose
// another one.
boost::asio::awaitable<void> LocationHandler::CreateLocation(http::Request& req,
                                                             http::Response& res) {
  auto in = Admit<models::CreateLocationRequest>(req, res, validate_);
  if (!in) co_return;
  auto location = co_await locationService_->CreateLocation(req.Ctx(), in->caller.organizationID,
                                                            std::move(in->body));
  if (!location) co_return WriteFailure(res, failures::kCreateLocation, location.error());
  // Uses the tagged form, as the single-record reads and updates do, so a client can make its next
  // write conditional without reading the location again.
  WriteTaggedRecord(req, res, 201, *location);
}

// A malformed id ends in Admit, before the service is called; an unknown one comes back as the
// service's error.
boost::asio::awaitable<void> LocationHandler::GetLocation(http::Request& req, http::Response& res) {
  auto in = Admit(req, res, kLocationID);
  if (!in) co_return;
  auto location =
      co_await locationService_->GetLocation(req.Ctx(), in->id, in->caller.organizationID);
  if (!location) co_return WriteFailure(res, failures::kGetLocation, location.error());
  WriteTaggedRecord(req, res, 200, *location);
}

// Admission covers identity, path id and body in one step, and the request then takes one of two
// writes: conditional when the client sent If-Match, plain otherwise.
boost::asio::awaitable<void> LocationHandler::UpdateLocation(http::Request& req,
                                                             http::Response& res) {
  auto in = Admit<models::CreateLocationRequest>(req, res, validate_, kLocationID);
  if (!in) co_return;
  // The check is tied to the StorageLocation type, the same record the service call returns, and
  // is given to the service so that comparison and write stay together.
  if (auto check = IfMatchCheck<models::StorageLocation>(req)) {
    auto written = co_await locationService_->UpdateLocationIf(req.Ctx(), in->id, in->caller.organizationID,
                                                 std::move(in->body), std::move(*check));
    // Three outcomes are told apart in this order: an error has no record at all, a refusal
    // carries the record that failed the condition, and otherwise the record is the updated one.
    if (!written) co_return WriteFailure(res, failures::kUpdateLocation, written.error());
    if (written->refused) co_return WritePreconditionFailed(res, written->record);
    co_return WriteTaggedRecord(req, res, 200, written->record);
  }
  // Runs only without a condition, so in->body has not been moved from yet.
  auto location = co_await locationService_->UpdateLocation(
      req.Ctx(), in->id, in->caller.organizationID, std::move(in->body));
  if (!location) co_return WriteFailure(res, failures::kUpdateLocation, location.error());
  WriteTaggedRecord(req, res, 200, *location);
}

// Passes the caller's actor to the service in both branches. Each branch returns by itself, so the
// actor is moved once per request.
boost::asio::awaitable<void> LocationHandler::DeleteLocation(http::Request& req,
                                                             http::Response& res) {
  auto in = Admit(req, res, kLocationID);
  if (!in) co_return;
  // Needs the record type to be named, since a delete has no body or result from which it could be
  // deduced.
  if (auto check = IfMatchCheck<models::StorageLocation>(req)) {
    auto written = co_await locationService_->DeleteLocationIf(req.Ctx(), in->id, in->caller.organizationID,
                                                 std::move(*check), std::move(in->caller.actor));
    if (!written) co_return WriteFailure(res, failures::kDeleteLocation, written.error());
    // The client gets the precondition answer with the record instead of a 204, so it can see what
    // its condition did not match.
    if (written->refused) co_return WritePreconditionFailed(res, written->record);
    co_return res.NoContent();
  }
  // The unconditional delete returns no record, so success is the absence of an error.
  auto deleted = co_await locationService_->DeleteLocation(
      req.Ctx(), in->id, in->caller.organizationID, std::move(in->caller.actor));
  if (!deleted) co_return WriteFailure(res, failures::kDeleteLocation, deleted.error());
  res.NoContent();
}

// Reads the children in a single service call, not in parts like GetLocations, so a failure is
// known before anything is written and always gets the full failure answer. The whole list is in
// memory while it is written.
boost::asio::awaitable<void> LocationHandler::GetChildren(http::Request& req, http::Response& res) {
  auto in = Admit(req, res, kParentID);
  if (!in) co_return;
  auto children =
      co_await locationService_->GetChildren(req.Ctx(), in->id, in->caller.organizationID);
  if (!children) co_return WriteFailure(res, failures::kGetChildren, children.error());
  // Written without a tag, as the answer is a list and not one record that a later write could be
  // checked against.
  WriteRecord(res, 200, *children);
}

// Passes the service on by move, so building the handler adds no extra reference to it.
std::shared_ptr<LocationHandler> NewLocationHandler(
    std::shared_ptr<service::LocationService> locationService) {
  return std::make_shared<LocationHandler>(std::move(locationService));
}

}  // namespace kb::handlers
