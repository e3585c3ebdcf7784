// The item catalogue endpoints: identity, path id, body and validation
// through the shared request steps, then the item service.
#include "api/handlers/item_handler.hpp"

#include <string>
#include <utility>

#include "api/handlers/conditional_steps.hpp"
#include "api/handlers/list_answer.hpp"
#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/request_steps.hpp"

namespace kb::handlers {

namespace {
// Pairs the path parameter with the text of the 400 answer, so the routes that take an item id
// refuse a bad one in the same words.
constexpr PathId kItemID{"id", "Invalid item ID"};

// A query key's first value, or the empty text when it is absent.
std::string QueryValue(const http::Request& req, std::string_view key) {
  // Copies the view into a string of its own, because SearchItems keeps the value beyond the
  // request's handling.
  return std::string(req.QueryFirst(key).value_or(std::string_view{}));
}
}  // namespace

// Builds the function that AnswerList and AnswerExport call once per part. Later parts are read
// after the handler has returned, so it captures the service pointer, the context and the
// organization by value, and neither this nor req.
ReadPart<models::Item, models::NameKey> ItemHandler::ReadItems(const http::Request& req,
                                                                Uuid organizationID) const {
  return [service = itemService_, ctx = req.Ctx(), organizationID](
             std::optional<models::NameKey> after, std::int64_t limit) {
    // Not a coroutine itself: it passes on the service's awaitable. The parameter after can be
    // moved since each call gets its own, but the captures must survive for the next part.
    return service->GetItems(ctx, organizationID, std::move(after), limit);
  };
}

// Ends once the first part is read and the answer prepared; the remaining records are pulled later
// through the response's body source.
boost::asio::awaitable<void> ItemHandler::GetItems(http::Request& req, http::Response& res) {
  auto in = Admit(req, res);
  if (!in) co_return;
  auto read = ReadItems(req, in->caller.organizationID);
  co_await AnswerList(res, failures::kGetItems, std::move(read));
}

// Shares its reader with GetItems, so the export has the same records in the same order and
// differs only in form and failure row.
boost::asio::awaitable<void> ItemHandler::ExportItems(http::Request& req, http::Response& res) {
  auto in = Admit(req, res);
  if (!in) co_return;
  auto read = ReadItems(req, in->caller.organizationID);
  co_await AnswerExport(res, failures::kExportItems, std::move(read));
}

// Admission here also binds and validates the body, so the service is reached only with a request
// that passed the rules.
boost::asio::awaitable<void> ItemHandler::CreateItem(http::Request& req, http::Response& res) {
  auto in = Admit<models::CreateItemRequest>(req, res, validate_);
  if (!in) co_return;
  auto item =
      co_await itemService_->CreateItem(req.Ctx(), in->caller.organizationID, std::move(in->body));
  // The service's error selects an answer from the endpoint's failure row, and its own text is not
  // written out.
  if (!item) co_return WriteFailure(res, failures::kCreateItem, item.error());
  WriteTaggedRecord(req, res, 201, *item);
}

// Looks the item up by id and organization together, the organization coming from the caller's
// identity and not from the request.
boost::asio::awaitable<void> ItemHandler::GetItem(http::Request& req, http::Response& res) {
  auto in = Admit(req, res, kItemID);
  if (!in) co_return;
  auto item = co_await itemService_->GetItem(req.Ctx(), in->id, in->caller.organizationID);
  if (!item) co_return WriteFailure(res, failures::kGetItem, item.error());
  WriteTaggedRecord(req, res, 200, *item);
}

// Takes the same body type as CreateItem, so an update must satisfy the same validation as a new
// item.
boost::asio::awaitable<void> ItemHandler::UpdateItem(http::Request& req, http::Response& res) {
  auto in = Admit<models::CreateItemRequest>(req, res, validate_, kItemID);
  if (!in) co_return;
  // With an If-Match condition the check travels into the service along with the write, instead of
  // being made here on a record read earlier, which could change in between.
  if (auto check = IfMatchCheck<models::Item>(req)) {
    auto written = co_await itemService_->UpdateItemIf(req.Ctx(), in->id, in->caller.organizationID,
                                                 std::move(in->body), std::move(*check));
    if (!written) co_return WriteFailure(res, failures::kUpdateItem, written.error());
    // A refusal is a successful result, not an error: it carries the record, which goes into the
    // precondition answer. Test the error first, as written has no value to look at otherwise.
    if (written->refused) co_return WritePreconditionFailed(res, written->record);
    co_return WriteTaggedRecord(req, res, 200, written->record);
  }
  // Without a condition the write goes through unchecked. The body is still intact here, because
  // the branch that moves it always returns.
  auto item = co_await itemService_->UpdateItem(req.Ctx(), in->id, in->caller.organizationID,
                                                std::move(in->body));
  if (!item) co_return WriteFailure(res, failures::kUpdateItem, item.error());
  WriteTaggedRecord(req, res, 200, *item);
}

// Follows UpdateItem's two paths, but hands the service the caller's actor in place of a body and
// answers 204 without a record.
boost::asio::awaitable<void> ItemHandler::DeleteItem(http::Request& req, http::Response& res) {
  auto in = Admit(req, res, kItemID);
  if (!in) co_return;
  if (auto check = IfMatchCheck<models::Item>(req)) {
    // Only the actor member is moved out of the caller, so reading the organization in the same
    // argument list is fine in either order of evaluation.
    auto written = co_await itemService_->DeleteItemIf(req.Ctx(), in->id, in->caller.organizationID,
                                                 std::move(*check), std::move(in->caller.actor));
    if (!written) co_return WriteFailure(res, failures::kDeleteItem, written.error());
    // Tested before the 204, or a refused delete would be reported as done.
    if (written->refused) co_return WritePreconditionFailed(res, written->record);
    co_return res.NoContent();
  }
  auto deleted = co_await itemService_->DeleteItem(req.Ctx(), in->id, in->caller.organizationID,
                                                   std::move(in->caller.actor));
  if (!deleted) co_return WriteFailure(res, failures::kDeleteItem, deleted.error());
  res.NoContent();
}

// Answers like GetItems, in parts, with a reader of its own that also owns copies of the two
// search texts. An absent key and an empty one both reach the service as empty text.
boost::asio::awaitable<void> ItemHandler::SearchItems(http::Request& req, http::Response& res) {
  auto in = Admit(req, res);
  if (!in) co_return;
  // Named, not a temporary of the co_await (see ReadItems).
  ReadPart<models::Item, models::NameKey> read =
      [service = itemService_, ctx = req.Ctx(), org = in->caller.organizationID,
       query = QueryValue(req, "q"), category = QueryValue(req, "category")](
          std::optional<models::NameKey> after, std::int64_t limit) {
        // The query and category are passed without a move, because the same closure runs again
        // for the next part and must search for the same texts.
        return service->SearchItems(ctx, org, query, category, std::move(after), limit);
      };
  co_await AnswerList(res, failures::kSearchItems, std::move(read));
}

// The service is held by shared pointer, so readers still in use by unfinished answers keep it
// alive even without the handler.
std::shared_ptr<ItemHandler> NewItemHandler(std::shared_ptr<service::ItemService> itemService) {
  return std::make_shared<ItemHandler>(std::move(itemService));
}

}  // namespace kb::handlers
