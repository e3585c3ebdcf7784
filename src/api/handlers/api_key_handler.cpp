// The API key endpoints.
#include "api/handlers/api_key_handler.hpp"

#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/request_steps.hpp"

namespace kb::handlers {

namespace {
// Pairs the path parameter with the message for a bad one; DeleteApiKey hands both to
// PathIdentifier.
constexpr PathId kKeyID{"key_id", "Invalid API key ID"};
}  // namespace

// Admission comes before the body is bound, so a caller who is refused learns nothing about
// whether the body was valid. The organization comes from admission, through in->id, and not from
// the body's fields.
boost::asio::awaitable<void> ApiKeyHandler::CreateApiKey(http::Request& req, http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  auto body = BindBody<models::CreateApiKeyRequest>(req, res, validate_);
  if (!body) co_return;
  auto created = co_await apiKeyService_->CreateApiKey(req.Ctx(), in->id, std::move(*body));
  if (!created) co_return WriteFailure(res, failures::kCreateApiKey, created.error());
  WriteRecord(res, 201, *created);
}

// The service's list is moved into models::List, so the answer is that type's record and not the
// bare list.
boost::asio::awaitable<void> ApiKeyHandler::GetApiKeys(http::Request& req, http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  auto list = co_await apiKeyService_->ListApiKeys(req.Ctx(), in->id);
  if (!list) co_return WriteFailure(res, failures::kListApiKeys, list.error());
  WriteRecord(res, 200, models::List<models::ApiKey>(std::move(*list)));
}

// The key's id comes from the path, so it may be any value a caller likes. It goes to the service
// together with the admitted organization's id, and both must stay in the call for the deletion to
// be confined to that organization.
boost::asio::awaitable<void> ApiKeyHandler::DeleteApiKey(http::Request& req, http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  auto id = PathIdentifier(req, res, kKeyID);
  if (!id) co_return;
  auto deleted = co_await apiKeyService_->DeleteApiKey(req.Ctx(), in->id, *id);
  if (!deleted) co_return WriteFailure(res, failures::kDeleteApiKey, deleted.error());
  res.NoContent();
}

std::shared_ptr<ApiKeyHandler> NewApiKeyHandler(
    std::shared_ptr<service::ApiKeyService> apiKeyService) {
  return std::make_shared<ApiKeyHandler>(std::move(apiKeyService));
}

}  // namespace kb::handlers
