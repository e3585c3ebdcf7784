// The stock operations endpoints over the operations service.
#include "api/handlers/operations_handler.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/handlers/list_answer.hpp"
#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/page_cursor.hpp"
#include "api/handlers/request_steps.hpp"
#include "api/handlers/search_answer.hpp"
#include "models/history_binding.hpp"

namespace kb::handlers {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kInvalidQuery = "Invalid query parameters";
constexpr PathId kPlacementID{"id", "Invalid placement ID"};
// The largest page of the history: the ledger only grows, and a page is read
// whole; a longer walk follows the Link cursor.
constexpr std::int64_t kMaxHistoryPageSize = 1000;

// The query step of the combined search and the history: bind (a
// models::Bind...Request) over the query's first values, or 400 "Invalid
// query parameters". A page below 1 reads as the first, a page size below 1
// as the default; the search's page size has no upper bound.
template <class Bind>
auto BindPagedQuery(const http::Request& req, http::Response& res, Bind bind) {
  // The lookup captures the request by reference and is used only during this call. When a key is
  // repeated in the query, only its first value is seen.
  auto query = bind([&req](std::string_view key) { return req.QueryFirst(key); });
  if (!query) {
    res.JsonError(400, kInvalidQuery);
    // Returns the empty query itself, not nullopt: the return type is deduced, so both return
    // statements must have the same type.
    return query;
  }
  // Done after binding, so the service gets a page of at least 1: 0 and -3 both become 1, while 4
  // stays 4.
  if (query->Page < 1) query->Page = 1;
  // A size of 0 becomes 20; 500 stays 500.
  if (query->PageSize < 1) query->PageSize = 20;
  return query;
}

// The cursor step of the same two: the key the "after" value carries (none
// when it is absent), or 400 "Invalid query parameters" when it carries
// none. The outer optional is empty once the answer is written.
template <class Decode>
auto BindCursor(const http::Request& req, http::Response& res, Decode decode)
    -> std::optional<decltype(decode(std::string_view{}))> {
  const auto text = req.QueryFirst(kCursorParameter);
  if (!text) return decltype(decode(std::string_view{})){};
  auto key = decode(*text);
  if (!key) {
    res.JsonError(400, kInvalidQuery);
    return std::nullopt;
  }
  return key;
}

// 409 {"current_quantity": n, "error": "Quantity changed"}: the change was
// refused because the placement no longer holds the quantity the client
// expected; the members in name order, as in every error answer.
void WriteQuantityChanged(http::Response& res, std::int64_t current) {
  std::string body = "{\"current_quantity\":";
  body += std::to_string(current);
  body += ",\"error\":\"Quantity changed\"}";
  res.Json(409, std::move(body));
}

}  // namespace

OperationsHandler::OperationsHandler(std::shared_ptr<service::OperationsService> operationsService)
    : operationsService_(std::move(operationsService)) {}

awaitable<void> OperationsHandler::PlaceItem(http::Request& req, http::Response& res) {
  auto in = Admit<models::PlaceItemRequest>(req, res, validate_);
  if (!in) co_return;
  auto placement = co_await operationsService_->PlaceItem(req.Ctx(), in->caller.organizationID,
                                                          in->body, std::move(in->caller.actor));
  if (!placement) co_return WriteFailure(res, failures::kPlaceItem, placement.error());
  WriteRecord(res, 201, *placement);
}

awaitable<void> OperationsHandler::MoveItem(http::Request& req, http::Response& res) {
  auto in = Admit<models::MoveItemRequest>(req, res, validate_, kPlacementID);
  if (!in) co_return;
  auto moved = co_await operationsService_->MoveItem(
      req.Ctx(), in->id, in->body.NewLocationID, in->body.ExpectedQuantity,
      in->caller.organizationID, std::move(in->caller.actor));
  if (!moved) co_return WriteFailure(res, failures::kMoveItem, moved.error());
  if (!moved->Made()) co_return WriteQuantityChanged(res, *moved->refusedAt);
  WriteMessage(res, 200, "Item moved successfully");
}

awaitable<void> OperationsHandler::Search(http::Request& req, http::Response& res) {
  auto in = Admit(req, res);
  if (!in) co_return;
  auto query =
      BindPagedQuery(req, res, [](auto first) { return models::BindSearchRequest(first); });
  if (!query) co_return;
  auto after = BindCursor(req, res, DecodeSearchCursor);
  if (!after) co_return;
  co_await AnswerSearch(operationsService_, req, res, in->caller.organizationID, std::move(*query),
                        std::move(*after));
}

awaitable<void> OperationsHandler::GetItemPlacements(http::Request& req, http::Response& res) {
  auto in = Admit(req, res, PathId{"item_id", "Invalid item ID"});
  if (!in) co_return;
  // Named, not a temporary of the co_await (see ItemHandler::ReadItems).
  ReadPart<models::ItemPlacement, models::PlacementKey> read =
      [service = operationsService_, ctx = req.Ctx(), item = in->id,
       org = in->caller.organizationID](std::optional<models::PlacementKey> after,
                                        std::int64_t limit) {
        return service->GetItemPlacements(ctx, item, org, std::move(after), limit);
      };
  co_await AnswerList(res, failures::kGetItemPlacements, std::move(read));
}

awaitable<void> OperationsHandler::GetLocationPlacements(http::Request& req, http::Response& res) {
  auto in = Admit(req, res, PathId{"location_id", "Invalid location ID"});
  if (!in) co_return;
  ReadPart<models::ItemPlacement, models::PlacementKey> read =
      [service = operationsService_, ctx = req.Ctx(), location = in->id,
       org = in->caller.organizationID](std::optional<models::PlacementKey> after,
                                        std::int64_t limit) {
        return service->GetLocationPlacements(ctx, location, org, std::move(after), limit);
      };
  co_await AnswerList(res, failures::kGetLocationPlacements, std::move(read));
}

awaitable<void> OperationsHandler::ExportPlacements(http::Request& req, http::Response& res) {
  auto in = Admit(req, res);
  if (!in) co_return;
  ReadPart<models::ItemPlacement, models::PlacementKey> read =
      [service = operationsService_, ctx = req.Ctx(), org = in->caller.organizationID](
          std::optional<models::PlacementKey> after, std::int64_t limit) {
        return service->ExportPlacements(ctx, org, std::move(after), limit);
      };
  co_await AnswerExport(res, failures::kExportPlacements, std::move(read));
}

awaitable<void> OperationsHandler::UpdateQuantity(http::Request& req, http::Response& res) {
  auto in = Admit<models::UpdateQuantityRequest>(req, res, validate_, kPlacementID);
  if (!in) co_return;
  auto updated = co_await operationsService_->UpdateQuantity(
      req.Ctx(), in->id, in->body.Quantity, in->body.ExpectedQuantity, in->caller.organizationID,
      std::move(in->caller.actor));
  if (!updated) co_return WriteFailure(res, failures::kUpdateQuantity, updated.error());
  if (!updated->Made()) co_return WriteQuantityChanged(res, *updated->refusedAt);
  WriteMessage(res, 200, "Quantity updated successfully");
}

awaitable<void> OperationsHandler::DeletePlacement(http::Request& req, http::Response& res) {
  auto in = Admit(req, res, kPlacementID);
  if (!in) co_return;
  auto deleted = co_await operationsService_->DeletePlacement(
      req.Ctx(), in->id, in->caller.organizationID, std::move(in->caller.actor));
  if (!deleted) co_return WriteFailure(res, failures::kDeletePlacement, deleted.error());
  res.NoContent();
}

awaitable<void> OperationsHandler::GetHistory(http::Request& req, http::Response& res) {
  auto in = Admit(req, res);
  if (!in) co_return;
  auto query =
      BindPagedQuery(req, res, [](auto first) { return models::BindHistoryRequest(first); });
  if (!query) co_return;
  if (query->PageSize > kMaxHistoryPageSize) co_return res.JsonError(400, kInvalidQuery);
  auto after = BindCursor(req, res, DecodeHistoryCursor);
  if (!after) co_return;
  auto history = co_await operationsService_->GetHistory(req.Ctx(), in->caller.organizationID,
                                                         std::move(*query), *after);
  if (!history) co_return WriteFailure(res, failures::kGetHistory, history.error());
  WriteRecord(res, 200, history->page);
  if (history->next) LinkNext(req, res, EncodeCursor(*history->next));
}

std::shared_ptr<OperationsHandler> NewOperationsHandler(
    std::shared_ptr<service::OperationsService> operationsService) {
  return std::make_shared<OperationsHandler>(std::move(operationsService));
}

}  // namespace kb::handlers
