// Webhooks.
#include "service/webhook_service.hpp"

#include <algorithm>
#include <chrono>

#include "logger/logger.hpp"
#include "outbound/poster.hpp"
#include "repository/webhook_repository.hpp"
#include "service/webhook_secret.hpp"

namespace kb::service {

namespace {

// Counted in bytes and checked before the URL is parsed, so an overlong one costs no parsing or
// name lookup.
constexpr std::size_t kMaxUrlLength = 2048;
// A host whose name takes longer than this to resolve is no receiver to keep.
constexpr std::chrono::milliseconds kResolveLimit{5000};

// Absent means every kind; given, a list of known kinds without repeats.
bool ValidKinds(const std::optional<std::vector<std::string>>& kinds) {
  // An absent list and an empty one differ: the first subscribes to everything, the second would
  // match nothing and is refused.
  if (!kinds) return true;
  if (kinds->empty()) return false;
  for (std::size_t i = 0; i < kinds->size(); ++i) {
    const auto& kind = (*kinds)[i];
    // The comparison is exact, so a known kind in another letter case is refused as well.
    if (std::find(std::begin(kEventKinds), std::end(kEventKinds), kind) == std::end(kEventKinds)) {
      return false;
    }
    // Looks only at the entries before this one, so an entry never matches itself. For {"moved",
    // "placed", "moved"} the search at i = 2 stops at index 0, not at the end of its range, and
    // the list is refused; at i = 0 the range is empty.
    if (std::find(kinds->begin(), kinds->begin() + static_cast<std::ptrdiff_t>(i), kind) !=
        kinds->begin() + static_cast<std::ptrdiff_t>(i)) {
      return false;
    }
  }
  return true;
}

class webhookService final : public WebhookService {
 public:
  webhookService(std::shared_ptr<repository::WebhookRepository> webhookRepo,
                 std::shared_ptr<outbound::Poster> poster,
                 std::shared_ptr<const SecretSealer> sealer)
      : webhookRepo_(std::move(webhookRepo)),
        poster_(std::move(poster)),
        sealer_(std::move(sealer)),
        logger_(logger::NewServiceLogger()) {}

  // Goes from cheap to costly: length, form and kinds are checked locally before the host is
  // looked up, and the secret is drawn only for a target that passed. The repository is written
  // last, so any earlier failure leaves no webhook behind.
  boost::asio::awaitable<Result<models::CreatedWebhook>> CreateWebhook(
      Context ctx, Uuid orgID, models::CreateWebhookRequest request) override {
    if (request.Url.size() > kMaxUrlLength) {
      co_return Fail(Error::Validation(std::string(kInvalidWebhookUrl)));
    }
    auto target = outbound::ParseTarget(request.Url);
    if (!target) co_return Fail(Error::Validation(std::string(kInvalidWebhookUrl)));
    if (!ValidKinds(request.Kinds)) {
      co_return Fail(Error::Validation(std::string(kInvalidWebhookKinds)));
    }
    // A host that resolves to nothing, or to an address that may not be
    // called, is refused alike: either way no delivery could reach it.
    if (auto checked = co_await poster_->CheckTarget(*target, kResolveLimit); !checked) {
      // Only a Validation error is the client's doing and gets the fixed message; any other kind
      // is logged and passed on as it came.
      if (checked.error().kind == ErrorKind::Validation) {
        co_return Fail(Error::Validation(std::string(kWebhookUrlNotAllowed)));
      }
      logger_->Error("Failed to create webhook: ", checked.error());
      co_return Fail(std::move(checked.error()));
    }
    auto secret = NewWebhookSecret();
    if (!secret) co_return Fail(std::move(secret.error()));
    // The repository gets only the sealed form; the plain secret stays in this coroutine until it
    // is returned to the caller.
    auto sealed = sealer_->Seal(*secret);
    if (!sealed) co_return Fail(std::move(sealed.error()));
    // Moves the URL and kinds out of the request, so from here on they must be read from the
    // webhook. ID and creation time are set here, which lets the reply be built without reading
    // the row back.
    models::Webhook webhook{Uuid::NewV4(), std::move(request.Url), std::move(request.Kinds),
                            Timestamp::Now()};
    if (auto created = co_await webhookRepo_->Create(ctx, orgID, webhook, *sealed); !created) {
      logger_->Error("Failed to create webhook: ", created.error());
      co_return Fail(std::move(created.error()));
    }
    logger_->Info("Webhook created with ID: ", webhook.ID);
    // The moves empty the webhook and the secret, so this has to stay the last use of both.
    co_return models::CreatedWebhook{webhook.ID, std::move(webhook.Url), std::move(webhook.Kinds),
                                     std::move(*secret), webhook.CreatedAt};
  }

  boost::asio::awaitable<Result<std::vector<models::Webhook>>> ListWebhooks(Context ctx,
                                                                            Uuid orgID) override {
    co_return co_await webhookRepo_->List(ctx, orgID);
  }

  boost::asio::awaitable<Result<void>> DeleteWebhook(Context ctx, Uuid orgID, Uuid id) override {
    // The repository's error goes back unlogged and unchanged, so a NotFound reaches the caller as
    // such; only a deletion that succeeded is logged.
    if (auto deleted = co_await webhookRepo_->Delete(ctx, orgID, id); !deleted) {
      co_return Fail(std::move(deleted.error()));
    }
    logger_->Info("Webhook deleted: ", id);
    co_return Result<void>{};
  }

  boost::asio::awaitable<Result<std::vector<models::WebhookAttempt>>> ListDeliveries(
      Context ctx, Uuid orgID, Uuid id) override {
    // The organization goes along with the webhook's ID, so the repository can tell whether the
    // webhook belongs to the caller.
    co_return co_await webhookRepo_->Attempts(ctx, orgID, id);
  }

 private:
  std::shared_ptr<repository::WebhookRepository> webhookRepo_;
  std::shared_ptr<outbound::Poster> poster_;
  std::shared_ptr<const SecretSealer> sealer_;
  std::unique_ptr<logger::Logger> logger_;
};

}  // namespace

// Callers see only the interface; the implementing class stays private to this file, and the
// service shares ownership of all three collaborators.
std::shared_ptr<WebhookService> NewWebhookService(
    std::shared_ptr<repository::WebhookRepository> webhookRepo,
    std::shared_ptr<outbound::Poster> poster, std::shared_ptr<const SecretSealer> sealer) {
  return std::make_shared<webhookService>(std::move(webhookRepo), std::move(poster),
                                          std::move(sealer));
}

}  // namespace kb::service
