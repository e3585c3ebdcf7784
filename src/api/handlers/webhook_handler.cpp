// The webhook endpoints.
#include "api/handlers/webhook_handler.hpp"

#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/request_steps.hpp"

namespace kb::handlers {

namespace {
// The second path value of these routes. The first, the organization's id, comes back from
// AdmitToOwnOrganization as in->id.
constexpr PathId kWebhookID{"webhook_id", "Invalid webhook ID"};
}  // namespace

boost::asio::awaitable<void> WebhookHandler::CreateWebhook(http::Request& req,
                                                           http::Response& res) {
  // Admission comes before the body is bound, so a caller refused here never gets an answer about
  // the body.
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  // The body is a step of its own, since this admission takes no body type as the template
  // handlers' Admit does. Like admission, an empty result means the answer is already written.
  auto body = BindBody<models::CreateWebhookRequest>(req, res, validate_);
  if (!body) co_return;
  auto created = co_await webhookService_->CreateWebhook(req.Ctx(), in->id, std::move(*body));
  if (!created) co_return WriteFailure(res, failures::kCreateWebhook, created.error());
  // This record is the one answer that carries the secret, so the created webhook is written out
  // whole.
  WriteRecord(res, 201, *created);
}

boost::asio::awaitable<void> WebhookHandler::GetWebhooks(http::Request& req, http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  // The list is asked for by the admitted organization id, not by a value read separately from the
  // request.
  auto list = co_await webhookService_->ListWebhooks(req.Ctx(), in->id);
  if (!list) co_return WriteFailure(res, failures::kListWebhooks, list.error());
  WriteRecord(res, 200, models::List<models::Webhook>(std::move(*list)));
}

boost::asio::awaitable<void> WebhookHandler::DeleteWebhook(http::Request& req,
                                                           http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  // Read after admission, so a caller refused for the organization learns nothing about the
  // webhook id.
  auto id = PathIdentifier(req, res, kWebhookID);
  if (!id) co_return;
  // Organization first, then webhook: passing both ties the deletion to the admitted organization.
  auto deleted = co_await webhookService_->DeleteWebhook(req.Ctx(), in->id, *id);
  if (!deleted) co_return WriteFailure(res, failures::kDeleteWebhook, deleted.error());
  res.NoContent();
}

boost::asio::awaitable<void> WebhookHandler::GetDeliveries(http::Request& req,
                                                           http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  auto id = PathIdentifier(req, res, kWebhookID);
  if (!id) co_return;
  auto list = co_await webhookService_->ListDeliveries(req.Ctx(), in->id, *id);
  // Deliveries have a failure entry of their own, apart from the one for listing webhooks, so the
  // two endpoints' answers can differ.
  if (!list) co_return WriteFailure(res, failures::kListWebhookDeliveries, list.error());
  WriteRecord(res, 200, models::List<models::WebhookAttempt>(std::move(*list)));
}

std::shared_ptr<WebhookHandler> NewWebhookHandler(
    std::shared_ptr<service::WebhookService> webhookService) {
  return std::make_shared<WebhookHandler>(std::move(webhookService));
}

}  // namespace kb::handlers
