// The webhook store: the only code that reads and writes webhooks, their
// deliveries (filled by the ledger's own trigger) and their attempts. The
// deliveries' statements run on the searches' pool, apart from requests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/records.hpp"
#include "models/stock_movement.hpp"

namespace kb::repository {

// A delivery taken by this instance until its lease runs out: the webhook it
// is owed to, the event, and the token that names this taking.
struct DueDelivery {
  Uuid webhookID;
  Uuid organizationID;
  std::string url;
  std::string sealedSecret;
  std::string position;  // "<xact>-<id>" of the ledger entry
  models::StockMovement movement;
  std::int64_t attempts = 0;  // made before this one
  Uuid lease;
};

// What one attempt gave: the answer's status, or the error.
struct AttemptOutcome {
  std::optional<std::int64_t> statusCode;
  std::optional<std::string> error;
  Timestamp attemptedAt;
  std::int64_t durationMs = 0;
};

// An organization's attempts in flight on this instance.
struct TenantLoad {
  Uuid organizationID;
  std::int64_t inFlight = 0;
};

class WebhookRepository {
 public:
  virtual ~WebhookRepository() = default;

  // "failed to create webhook: ...".
  virtual boost::asio::awaitable<Result<void>> Create(Context ctx, Uuid orgID,
                                                      const models::Webhook& webhook,
                                                      std::string_view sealedSecret) = 0;
  // Oldest first. "failed to list webhooks: ...".
  virtual boost::asio::awaitable<Result<std::vector<models::Webhook>>> List(Context ctx,
                                                                            Uuid orgID) = 0;
  // Its deliveries and attempts go with it. "Webhook not found" (NotFound),
  // "failed to delete webhook: ...".
  virtual boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid orgID, Uuid id) = 0;
  // The last attempts (at most 100), newest first. "Webhook not found"
  // (NotFound), "failed to list webhook deliveries: ...".
  virtual boost::asio::awaitable<Result<std::vector<models::WebhookAttempt>>> Attempts(
      Context ctx, Uuid orgID, Uuid id) = 0;

  // Takes up to `limit` due deliveries, oldest first within each
  // organization and no more of one organization than tenantLimit less its
  // attempts in flight (`busy`), for leaseSeconds: no other taker sees them
  // meanwhile. "failed to take webhook deliveries: ...".
  virtual boost::asio::awaitable<Result<std::vector<DueDelivery>>> Take(
      Context ctx, std::int64_t limit, std::int64_t tenantLimit, std::int64_t leaseSeconds,
      const std::vector<TenantLoad>& busy) = 0;
  // Records the attempt and ends the delivery, if still under this lease.
  // "failed to record webhook delivery: ...".
  virtual boost::asio::awaitable<Result<void>> Delivered(Context ctx, const DueDelivery& delivery,
                                                         const AttemptOutcome& outcome) = 0;
  // Records the attempt and makes the delivery due again after delayMs, or
  // marks it failed when that would be a day or more after its event.
  // "failed to record webhook delivery: ...".
  virtual boost::asio::awaitable<Result<void>> Retry(Context ctx, const DueDelivery& delivery,
                                                     const AttemptOutcome& outcome,
                                                     std::int64_t delayMs) = 0;
};

std::shared_ptr<WebhookRepository> NewWebhookRepository(std::shared_ptr<database::Handle> db);

}  // namespace kb::repository
