// The webhook endpoints (protected, admins of the caller's organization).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "models/validator.hpp"
#include "service/webhook_service.hpp"

namespace kb::handlers {

class WebhookHandler {
 public:
  explicit WebhookHandler(std::shared_ptr<service::WebhookService> webhookService)
      : webhookService_(std::move(webhookService)) {}

  // POST /api/organizations/:id/webhooks: 201 with the secret, shown only
  // here; 400 "Invalid webhook URL", "Invalid webhook kinds", "Webhook URL
  // not allowed".
  boost::asio::awaitable<void> CreateWebhook(http::Request& req, http::Response& res);
  // GET /api/organizations/:id/webhooks: 200 the webhooks, never their secrets.
  boost::asio::awaitable<void> GetWebhooks(http::Request& req, http::Response& res);
  // DELETE /api/organizations/:id/webhooks/:webhook_id: 204; 400 "Invalid
  // webhook ID"; 404 "Webhook not found".
  boost::asio::awaitable<void> DeleteWebhook(http::Request& req, http::Response& res);
  // GET /api/organizations/:id/webhooks/:webhook_id/deliveries: 200 the last
  // attempts, newest first; 400 "Invalid webhook ID"; 404 "Webhook not found".
  boost::asio::awaitable<void> GetDeliveries(http::Request& req, http::Response& res);

 private:
  std::shared_ptr<service::WebhookService> webhookService_;
  models::Validator validate_;
};

std::shared_ptr<WebhookHandler> NewWebhookHandler(
    std::shared_ptr<service::WebhookService> webhookService);

}  // namespace kb::handlers
