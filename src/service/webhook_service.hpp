// The webhook service: an organization's subscriptions to its ledger. A
// webhook's URL must be http or https and, unless private addresses are
// allowed, resolve only to public addresses; its signing secret is shown
// once, at creation, and kept sealed (common/sealed_secret.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/sealed_secret.hpp"
#include "common/uuid.hpp"
#include "models/records.hpp"

namespace kb::repository {
class WebhookRepository;
}  // namespace kb::repository

namespace kb::outbound {
class Poster;
}  // namespace kb::outbound

namespace kb::service {

// The kinds of ledger event a webhook may ask for.
inline constexpr std::string_view kEventKinds[] = {"placed", "moved", "recounted", "removed"};

// The client's messages of the validation failures CreateWebhook gives.
inline constexpr std::string_view kInvalidWebhookUrl = "Invalid webhook URL";
inline constexpr std::string_view kInvalidWebhookKinds = "Invalid webhook kinds";
inline constexpr std::string_view kWebhookUrlNotAllowed = "Webhook URL not allowed";

class WebhookService {
 public:
  virtual ~WebhookService() = default;

  // Validation with one of the messages above.
  virtual boost::asio::awaitable<Result<models::CreatedWebhook>> CreateWebhook(
      Context ctx, Uuid orgID, models::CreateWebhookRequest request) = 0;
  virtual boost::asio::awaitable<Result<std::vector<models::Webhook>>> ListWebhooks(
      Context ctx, Uuid orgID) = 0;
  // NotFound for an unknown webhook.
  virtual boost::asio::awaitable<Result<void>> DeleteWebhook(Context ctx, Uuid orgID, Uuid id) = 0;
  // The last 100 attempts, newest first; NotFound for an unknown webhook.
  virtual boost::asio::awaitable<Result<std::vector<models::WebhookAttempt>>> ListDeliveries(
      Context ctx, Uuid orgID, Uuid id) = 0;
};

std::shared_ptr<WebhookService> NewWebhookService(
    std::shared_ptr<repository::WebhookRepository> webhookRepo,
    std::shared_ptr<outbound::Poster> poster, std::shared_ptr<const SecretSealer> sealer);

}  // namespace kb::service
