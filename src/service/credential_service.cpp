// Checking bearer credentials against what was revoked.
#include "service/credential_service.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>

#include "common/opaque_secret.hpp"
#include "logger/logger.hpp"
#include "repository/api_key_repository.hpp"
#include "repository/revocation_repository.hpp"
#include "service/api_key_cache.hpp"
#include "service/revocation_list.hpp"

namespace kb::service {

namespace {

namespace asio = boost::asio;

constexpr std::chrono::seconds kPollInterval{1};
// Each poll reads again what changed in this much before the last one, so a
// revocation whose commit came after the changed_at of a later one is seen.
constexpr std::int64_t kPollOverlapMicros = 10'000'000;
// Revocations are kept at least this long, whatever the tokens' lifetime,
// for the cached keys they refuse.
constexpr std::int64_t kMinKeepMicros = 600'000'000;
constexpr std::size_t kKeyCacheCapacity = 10'000;

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Expired(const std::optional<Timestamp>& expiresAt) {
  if (!expiresAt) return false;
  const std::int64_t now = NowMicros();
  const std::int64_t at = expiresAt->unix_seconds * 1'000'000 + expiresAt->nanos / 1000;
  return now >= at;
}

Identity KeyIdentity(const CachedKey& key) {
  return Identity{Uuid{}, key.organizationID, std::string(), key.role, key.id};
}

class credentialService final : public CredentialService,
                                public std::enable_shared_from_this<credentialService> {
 public:
  credentialService(std::shared_ptr<jwt::JWTService> jwtService,
                    std::shared_ptr<repository::RevocationRepository> revocations,
                    std::shared_ptr<repository::ApiKeyRepository> apiKeys,
                    std::int64_t ttlNanoseconds)
      : jwtService_(std::move(jwtService)),
        revocationRepo_(std::move(revocations)),
        apiKeys_(std::move(apiKeys)),
        keepMicros_(std::max(ttlNanoseconds / 1000, kMinKeepMicros)),
        keys_(kKeyCacheCapacity),
        logger_(logger::NewServiceLogger()) {}

  std::optional<Identity> CheckToken(std::string_view token) const override {
    auto claims = jwtService_->ValidateToken(token);
    if (!claims) return std::nullopt;
    // A token without the fine instant counts from the start of its second,
    // one without any issue time as issued before every revocation.
    const std::int64_t issued = claims->IssuedAtMicros.value_or(
        claims->IssuedAt ? *claims->IssuedAt * 1'000'000 : std::int64_t{0});
    if (revoked_.Revoked(claims->UserID, issued)) return std::nullopt;
    return Identity{claims->UserID, claims->OrganizationID, std::move(claims->Email),
                    std::move(claims->Role), std::nullopt};
  }

  asio::awaitable<std::optional<Identity>> CheckApiKey(Context ctx, std::string key) override {
    const std::string digest = SecretDigest(key);
    const auto now = ApiKeyCache::Clock::now();
    bool looked = false;
    std::optional<CachedKey> found = keys_.Find(digest, now);
    if (!found) {
      auto grant = co_await apiKeys_->FindByDigest(ctx, digest);
      if (!grant) co_return std::nullopt;
      found = CachedKey{grant->id, grant->organizationID, std::move(grant->role), grant->expiresAt};
      keys_.Put(digest, *found, now);
      looked = true;
    }
    if (revoked_.Known(found->id) || Expired(found->expiresAt)) co_return std::nullopt;
    if (looked) {
      // Written beside the request, never awaited by it, once per look-up
      // of the key (the store writes it at most once a minute).
      auto self = shared_from_this();
      asio::co_spawn(co_await asio::this_coro::executor, NoteUse(self, found->id), asio::detached);
    }
    co_return KeyIdentity(*found);
  }

  std::int64_t RevocationInstant() const override { return NowMicros(); }

  void Revoked(const Uuid& subject, std::int64_t validAfterMicros) override {
    revoked_.Revoke(subject, validAfterMicros);
  }

  asio::awaitable<void> Watch() override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    {
      std::lock_guard lock(timerMutex_);
      if (stopped_) co_return;
      timer_ = &timer;
    }
    std::int64_t since = NowMicros() - keepMicros_;
    bool failing = false;
    while (true) {
      auto changes = co_await revocationRepo_->ChangedSince(Context::Background(), since);
      if (changes) {
        for (const auto& r : changes->revocations) revoked_.Revoke(r.subject, r.validAfterMicros);
        since = std::max(since, changes->polledAtMicros - kPollOverlapMicros);
        revoked_.Prune(NowMicros() - keepMicros_);
        if (failing) logger_->Info("Revocations are read again");
        failing = false;
      } else if (!failing) {
        // Said once per outage, not once a second, and as a warning: the
        // outage shows in the failing requests' own error lines, and the
        // revocations known so far stay in force meanwhile.
        logger_->Warn("Revocations not read, retrying every second: ", changes.error());
        failing = true;
      }
      {
        std::lock_guard lock(timerMutex_);
        if (stopped_) {
          timer_ = nullptr;
          co_return;
        }
      }
      timer.expires_after(kPollInterval);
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
  static asio::awaitable<void> NoteUse(std::shared_ptr<credentialService> self, Uuid id) {
    if (auto noted = co_await self->apiKeys_->NoteUse(Context::Background(), id); !noted) {
      self->logger_->Error("Failed to note API key use: ", noted.error());
    }
  }

  std::shared_ptr<jwt::JWTService> jwtService_;
  std::shared_ptr<repository::RevocationRepository> revocationRepo_;
  std::shared_ptr<repository::ApiKeyRepository> apiKeys_;
  const std::int64_t keepMicros_;
  RevocationList revoked_;
  ApiKeyCache keys_;
  std::unique_ptr<logger::Logger> logger_;

  std::mutex timerMutex_;
  bool stopped_ = false;
  asio::steady_timer* timer_ = nullptr;  // while Watch waits
};

}  // namespace

std::shared_ptr<CredentialService> NewCredentialService(
    std::shared_ptr<jwt::JWTService> jwtService,
    std::shared_ptr<repository::RevocationRepository> revocations,
    std::shared_ptr<repository::ApiKeyRepository> apiKeys, std::int64_t ttlNanoseconds) {
  return std::make_shared<credentialService>(std::move(jwtService), std::move(revocations),
                                             std::move(apiKeys), ttlNanoseconds);
}

}  // namespace kb::service
