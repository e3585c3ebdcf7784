// The idempotency service.
#include "service/idempotency_service.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "common/concurrently.hpp"
#include "logger/logger.hpp"

namespace kb::service {

namespace asio = boost::asio;

namespace {

// Small enough that each DELETE is short, whatever piled up.
constexpr std::int64_t kPurgeBatch = 500;
// Between rounds; a shorter TTL is swept as often as it lasts.
constexpr std::chrono::milliseconds kPurgeInterval{60'000};

bool Success(unsigned status) { return status < 300; }
bool ServerFailure(unsigned status) { return status >= 500; }

class idempotencyService final : public IdempotencyService {
 public:
  idempotencyService(std::shared_ptr<repository::IdempotencyRepository> repo,
                     std::chrono::milliseconds ttl)
      : repo_(std::move(repo)),
        ttlSeconds_(static_cast<double>(ttl.count()) / 1000.0),
        purgeInterval_(std::clamp(ttl, std::chrono::milliseconds(100), kPurgeInterval)),
        logger_(logger::NewServiceLogger()) {}

  asio::awaitable<Result<KeyedOutcome>> Once(Context ctx, models::KeyedRequest request,
                                             Run run) override {
    // The client's departure cancels nothing from here on: the work is
    // either done with its answer kept or not done at all.
    const Context work = Context::Background().ForTenant(ctx.Tenant());
    auto claim = co_await repo_->Claim(work, request.organizationID, request.key);
    if (!claim) co_return Fail(std::move(claim.error()));
    KeyedOutcome outcome;
    if (!claim->transaction) {
      outcome.kind = KeyedOutcome::Kind::InProgress;
      co_return outcome;
    }
    if (claim->kept) {
      outcome.kind = claim->keptFingerprint == request.fingerprint
                         ? KeyedOutcome::Kind::Replayed
                         : KeyedOutcome::Kind::Mismatch;
      outcome.kept = std::move(*claim->kept);
      co_return outcome;
    }
    std::unique_ptr<database::RequestTransaction> transaction = std::move(claim->transaction);
    const models::KeyedAnswer handled = co_await run(work.Joining(transaction.get()));
    const models::KeptAnswer* answer = &handled.answer;
    // A server failure is rolled back with the transaction, and not kept.
    if (ServerFailure(answer->status)) co_return outcome;
    if (!handled.keepable) {
      auto committed = co_await transaction->Commit(work);
      if (!committed) co_return Fail(std::move(committed.error()));
      co_return outcome;
    }
    // The answer's insert and COMMIT go out together, one round trip fewer
    // while the key's connection is held: a failed insert aborts the
    // transaction, and the COMMIT behind it then rolls everything back.
    auto keep = [&](Context step) {
      return repo_->Keep(step, *transaction, request, *answer, ttlSeconds_);
    };
    auto commit = [&](Context step) { return transaction->Commit(step); };
    auto [kept, committed] = co_await Concurrently(work, keep, commit);
    if (kept) {
      if (!committed) co_return Fail(std::move(committed.error()));
      co_return outcome;
    }
    // A statement of the request failed in the server, which ended the
    // transaction: nothing of it stays. Its answer reports the failure, and
    // is kept on its own; a success cannot have been one.
    transaction.reset();
    if (Success(answer->status)) co_return Fail(std::move(kept.error()));
    if (auto alone = co_await repo_->KeepAlone(work, request, *answer, ttlSeconds_); !alone) {
      logger_->Warn("Idempotent answer not kept: ", alone.error());
    }
    co_return outcome;
  }

  asio::awaitable<void> Purge() override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    {
      std::lock_guard lock(timerMutex_);
      if (stopped_) co_return;
      timer_ = &timer;
    }
    while (true) {
      // Batch after batch until one comes back short: a backlog is cleared
      // in short statements, never in one long one.
      for (;;) {
        auto purged = co_await repo_->PurgeExpired(Context::Background(), kPurgeBatch);
        if (!purged) {
          logger_->Warn("Expired idempotency keys not purged: ", purged.error());
          break;
        }
        if (*purged < kPurgeBatch || Stopped()) break;
      }
      {
        std::lock_guard lock(timerMutex_);
        if (stopped_) {
          timer_ = nullptr;
          co_return;
        }
      }
      timer.expires_after(purgeInterval_);
      auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      std::lock_guard lock(timerMutex_);
      if (ec || stopped_) {
        timer_ = nullptr;
        co_return;
      }
    }
  }

  void Stop() override {
    std::lock_guard lock(timerMutex_);
    stopped_ = true;
    if (timer_ != nullptr) {
      asio::steady_timer* timer = timer_;
      asio::post(timer->get_executor(), [this, timer] {
        std::lock_guard inner(timerMutex_);
        if (timer_ == timer) timer->cancel();
      });
    }
  }

 private:
  bool Stopped() {
    std::lock_guard lock(timerMutex_);
    return stopped_;
  }

  std::shared_ptr<repository::IdempotencyRepository> repo_;
  const double ttlSeconds_;
  const std::chrono::milliseconds purgeInterval_;
  std::unique_ptr<logger::Logger> logger_;

  std::mutex timerMutex_;
  bool stopped_ = false;
  asio::steady_timer* timer_ = nullptr;  // while Purge waits
};

}  // namespace

std::shared_ptr<IdempotencyService> NewIdempotencyService(
    std::shared_ptr<repository::IdempotencyRepository> repo, std::chrono::milliseconds ttl) {
  return std::make_shared<idempotencyService>(std::move(repo), ttl);
}

}  // namespace kb::service
