// The webhook dispatcher. Everything it keeps is touched on its one
// executor only (the loop, each attempt's end, Stop's posted step), so none
// of it needs a lock.
#include "service/webhook_dispatcher.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <map>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "logger/logger.hpp"
#include "models/event_form.hpp"
#include "outbound/poster.hpp"
#include "repository/webhook_repository.hpp"
#include "service/webhook_secret.hpp"

namespace kb::service {

namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

// An attempt's limit, from resolving the name to the answer's head.
constexpr milliseconds kAttemptLimit{10000};
// Longer than an attempt and the recording of its outcome: no other
// instance takes the delivery while this one may still be attempting it.
constexpr std::int64_t kLeaseSeconds = 60;
constexpr std::int64_t kLongestDelayMs = 3600LL * 1000;

double Jitter() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

class webhookDispatcher final : public WebhookDispatcher,
                                public std::enable_shared_from_this<webhookDispatcher> {
 public:
  webhookDispatcher(asio::any_io_executor executor,
                    std::shared_ptr<repository::WebhookRepository> webhookRepo,
                    std::shared_ptr<outbound::Poster> poster,
                    std::shared_ptr<const SecretSealer> sealer, DispatchSettings settings)
      : executor_(std::move(executor)),
        webhookRepo_(std::move(webhookRepo)),
        poster_(std::move(poster)),
        sealer_(std::move(sealer)),
        settings_(settings),
        timer_(executor_),
        logger_(logger::NewServiceLogger()) {}

  asio::awaitable<void> Run() override {
    bool failing = false;
    while (!stopped_) {
      const std::int64_t free = settings_.maxDeliveries - inFlight_;
      bool more = false;
      const std::int64_t endedBefore = ended_;
      if (free > 0) {
        std::vector<repository::TenantLoad> busy;
        for (const auto& [org, count] : perTenant_) busy.push_back({org, count});
        auto taken = co_await webhookRepo_->Take(Context::Background(), free,
                                                 settings_.maxTenantDeliveries, kLeaseSeconds,
                                                 busy);
        if (!taken) {
          if (!failing) logger_->Warn("Webhook deliveries not taken, retrying: ", taken.error());
          failing = true;
        } else {
          if (failing) logger_->Info("Webhook deliveries are taken again");
          failing = false;
          for (auto& delivery : *taken) {
            ++inFlight_;
            ++perTenant_[delivery.organizationID];
            asio::co_spawn(executor_, shared_from_this()->attempt(std::move(delivery)),
                           asio::detached);
          }
          more = static_cast<std::int64_t>(taken->size()) == free;
        }
      }
      if (stopped_) break;
      // An attempt that ended while the take ran freed a place the take did
      // not see: look again at once.
      if (ended_ != endedBefore) continue;
      // Every place taken, or an organization at its bound (it may have more
      // due): the end of an attempt wakes the loop before the next poll.
      // Otherwise everything due was taken.
      waitingForPlace_ =
          more || std::any_of(perTenant_.begin(), perTenant_.end(), [this](const auto& tenant) {
            return tenant.second >= settings_.maxTenantDeliveries;
          });
      timer_.expires_after(settings_.pollInterval);
      co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
      waitingForPlace_ = false;
    }
  }

  void Stop() override {
    asio::post(executor_, [self = shared_from_this()] {
      self->stopped_ = true;
      self->timer_.cancel();
    });
  }

 private:
  asio::awaitable<void> attempt(repository::DueDelivery delivery) {
    const auto started = std::chrono::steady_clock::now();
    repository::AttemptOutcome outcome;
    outcome.attemptedAt = Timestamp::Now();
    auto status = co_await post(delivery);
    outcome.durationMs = std::chrono::duration_cast<milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    Result<void> recorded;
    if (status && *status >= 200 && *status < 300) {
      outcome.statusCode = *status;
      recorded = co_await webhookRepo_->Delivered(Context::Background(), delivery, outcome);
    } else {
      if (status) {
        outcome.statusCode = *status;
      } else {
        outcome.error = status.error().message;
      }
      const auto delay = RetryDelayMs(settings_.retrySeconds, delivery.attempts, Jitter());
      recorded = co_await webhookRepo_->Retry(Context::Background(), delivery, outcome, delay);
    }
    // Unrecorded, the delivery is taken again once its lease has run out.
    if (!recorded) logger_->Warn("Webhook delivery outcome not recorded: ", recorded.error());
    --inFlight_;
    ++ended_;
    if (auto tenant = perTenant_.find(delivery.organizationID);
        tenant != perTenant_.end() && --tenant->second == 0) {
      perTenant_.erase(tenant);
    }
    if (waitingForPlace_) timer_.cancel();
  }

  // The event, signed, POSTed to its webhook: the answer's status or why
  // there was none.
  asio::awaitable<Result<unsigned>> post(const repository::DueDelivery& delivery) {
    auto target = outbound::ParseTarget(delivery.url);
    if (!target) co_return Fail("invalid URL");
    auto secret = sealer_->Open(delivery.sealedSecret);
    if (!secret) co_return Fail(std::move(secret.error()));
    auto position = models::ParsePosition(delivery.position);
    if (!position) co_return Fail("invalid event position " + delivery.position);
    std::string body;
    models::AppendEventJson(body, {.Position = *position, .Movement = delivery.movement});
    const std::int64_t timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
    auto signature = WebhookSignature(*secret, delivery.position, timestamp, body);
    if (!signature) co_return Fail(std::move(signature.error()));
    std::vector<outbound::Header> headers{{"webhook-id", delivery.position},
                                          {"webhook-timestamp", std::to_string(timestamp)},
                                          {"webhook-signature", std::move(*signature)}};
    co_return co_await poster_->Post(std::move(*target), std::move(headers), std::move(body),
                                     kAttemptLimit);
  }

  asio::any_io_executor executor_;
  std::shared_ptr<repository::WebhookRepository> webhookRepo_;
  std::shared_ptr<outbound::Poster> poster_;
  std::shared_ptr<const SecretSealer> sealer_;
  const DispatchSettings settings_;
  asio::steady_timer timer_;
  std::unique_ptr<logger::Logger> logger_;
  bool stopped_ = false;
  bool waitingForPlace_ = false;  // the loop waits for an attempt to end
  std::int64_t ended_ = 0;        // attempts ended so far
  std::int64_t inFlight_ = 0;
  std::map<Uuid, std::int64_t> perTenant_;  // organizations with attempts in flight
};

}  // namespace

std::int64_t RetryDelayMs(std::int64_t retrySeconds, std::int64_t attemptsMade, double jitter) {
  std::int64_t delay = retrySeconds * 1000;
  for (std::int64_t i = 0; i < attemptsMade && delay < kLongestDelayMs; ++i) delay *= 2;
  delay = std::min(delay, kLongestDelayMs);
  return delay + static_cast<std::int64_t>(static_cast<double>(delay) * 0.25 * jitter);
}

std::shared_ptr<WebhookDispatcher> NewWebhookDispatcher(
    asio::any_io_executor executor, std::shared_ptr<repository::WebhookRepository> webhookRepo,
    std::shared_ptr<outbound::Poster> poster, std::shared_ptr<const SecretSealer> sealer,
    DispatchSettings settings) {
  return std::make_shared<webhookDispatcher>(std::move(executor), std::move(webhookRepo),
                                             std::move(poster), std::move(sealer), settings);
}

}  // namespace kb::service
