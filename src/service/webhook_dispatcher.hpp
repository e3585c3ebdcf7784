// The webhook dispatcher: each instance's background task that takes due
// deliveries from the outbox the ledger fills and POSTs each event, signed,
// to its webhook. A delivery is taken under a lease (no other instance
// attempts it meanwhile; one that dies leaves it to the next taker), ends
// with a 2xx answer within the time limit, and is otherwise retried after a
// delay that doubles from WEBHOOK_RETRY_SECONDS up to an hour, with jitter,
// until a day after its event, when it is marked failed. At most
// MaxDeliveries are in flight per instance, MaxTenantDeliveries of one
// organization, so a slow or dead receiver holds up only its own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "common/sealed_secret.hpp"

namespace kb::repository {
class WebhookRepository;
}  // namespace kb::repository

namespace kb::outbound {
class Poster;
}  // namespace kb::outbound

namespace kb::service {

struct DispatchSettings {
  std::int64_t retrySeconds = 10;
  std::int64_t maxDeliveries = 64;
  std::int64_t maxTenantDeliveries = 8;
  // How often an idle instance looks for due deliveries.
  std::chrono::milliseconds pollInterval{500};
};

class WebhookDispatcher {
 public:
  virtual ~WebhookDispatcher() = default;

  // Takes and attempts deliveries until Stop; run it on the executor the
  // dispatcher was made with.
  virtual boost::asio::awaitable<void> Run() = 0;
  // Ends Run; callable from any thread. Attempts in flight end within their
  // time limit and record their outcome.
  virtual void Stop() = 0;
};

// The delay before the next attempt, after `attemptsMade` failed ones:
// retrySeconds doubled for each earlier retry, at most an hour, lengthened by
// up to a quarter by jitter (0 <= jitter < 1), so receivers that failed
// together are not all called again at once.
std::int64_t RetryDelayMs(std::int64_t retrySeconds, std::int64_t attemptsMade, double jitter);

std::shared_ptr<WebhookDispatcher> NewWebhookDispatcher(
    boost::asio::any_io_executor executor,
    std::shared_ptr<repository::WebhookRepository> webhookRepo,
    std::shared_ptr<outbound::Poster> poster, std::shared_ptr<const SecretSealer> sealer,
    DispatchSettings settings);

}  // namespace kb::service
