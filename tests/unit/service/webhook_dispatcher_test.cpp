// The dispatcher over a fake outbox and a fake receiver: a backlog drains
// without waiting for polls, and no organization ever has more attempts in
// flight than its bound, whatever another's receiver does.
#include "service/webhook_dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "outbound/poster.hpp"
#include "repository/webhook_repository.hpp"
#include "service/webhook_secret.hpp"

namespace kb::service {
namespace {

namespace asio = boost::asio;

const Uuid kQuick = Uuid::Parse("00000000-0000-4000-8000-000000000001").value();
const Uuid kStuck = Uuid::Parse("00000000-0000-4000-8000-000000000002").value();

// Several turns of the I/O context, so that attempts end while a take runs.
asio::awaitable<void> Turns(int n) {
  for (int i = 0; i < n; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Due deliveries per organization, taken oldest first within the bounds the
// dispatcher asks for; the ends it records.
struct Outbox final : repository::WebhookRepository {
  std::map<Uuid, std::deque<repository::DueDelivery>> due;
  std::map<Uuid, int> delivered;
  int takes = 0;

  asio::awaitable<Result<void>> Create(Context, Uuid, const models::Webhook&,
                                       std::string_view) override {
    co_return Result<void>{};
  }
  asio::awaitable<Result<std::vector<models::Webhook>>> List(Context, Uuid) override {
    co_return std::vector<models::Webhook>{};
  }
  asio::awaitable<Result<void>> Delete(Context, Uuid, Uuid) override { co_return Result<void>{}; }
  asio::awaitable<Result<std::vector<models::WebhookAttempt>>> Attempts(Context, Uuid,
                                                                        Uuid) override {
    co_return std::vector<models::WebhookAttempt>{};
  }
  asio::awaitable<Result<std::vector<repository::DueDelivery>>> Take(
      Context, std::int64_t limit, std::int64_t tenantLimit, std::int64_t,
      const std::vector<repository::TenantLoad>& busy) override {
    ++takes;
    std::map<Uuid, std::int64_t> inFlight;
    for (const auto& load : busy) inFlight[load.organizationID] = load.inFlight;
    co_await Turns(5);
    std::vector<repository::DueDelivery> taken;
    for (auto& [org, rows] : due) {
      std::int64_t room = tenantLimit - inFlight[org];
      while (room-- > 0 && !rows.empty() && static_cast<std::int64_t>(taken.size()) < limit) {
        taken.push_back(rows.front());
        rows.pop_front();
      }
    }
    co_return taken;
  }
  asio::awaitable<Result<void>> Delivered(Context, const repository::DueDelivery& delivery,
                                          const repository::AttemptOutcome&) override {
    ++delivered[delivery.organizationID];
    co_return Result<void>{};
  }
  asio::awaitable<Result<void>> Retry(Context, const repository::DueDelivery&,
                                      const repository::AttemptOutcome&, std::int64_t) override {
    co_return Result<void>{};
  }
};

// Answers 200 after a few turns, more for some events than for others (so
// that attempts end at all moments, a take's too), except at the stuck
// organization's URL, which never answers; counts the attempts in flight per
// host.
struct Receivers final : outbound::Poster {
  std::map<std::string, int> inFlight, most;
  asio::awaitable<Result<void>> CheckTarget(outbound::Target, std::chrono::milliseconds) override {
    co_return Result<void>{};
  }
  asio::awaitable<Result<unsigned>> Post(outbound::Target target,
                                         std::vector<outbound::Header> headers, std::string,
                                         std::chrono::milliseconds) override {
    const std::string url = target.host;
    most[url] = std::max(most[url], ++inFlight[url]);
    if (url == "stuck") {
      asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await never.async_wait(asio::use_awaitable);
    }
    co_await Turns(1 + static_cast<int>(std::hash<std::string>{}(headers[0].value) % 11));
    --inFlight[url];
    co_return 200u;
  }
};

TEST(WebhookDispatcher, DrainsABacklogWithinBoundsWhileAnotherReceiverHangs) {
  asio::io_context io;
  auto outbox = std::make_shared<Outbox>();
  auto receivers = std::make_shared<Receivers>();
  const SecretSealer sealer("test secret");
  const std::string sealed = sealer.Seal(NewWebhookSecret().value()).value();
  constexpr int kBacklog = 200;
  // The stuck receiver holds two places for good (fewer than its bound, so
  // nothing but the quick one's own attempts wakes the loop).
  for (int i = 0; i < kBacklog; ++i) {
    for (const Uuid& org : {kQuick, kStuck}) {
      if (org == kStuck && i >= 2) continue;
      repository::DueDelivery d;
      d.organizationID = org;
      d.url = org == kQuick ? "http://quick/" : "http://stuck/";
      d.sealedSecret = sealed;
      d.position = "1-" + std::to_string(i);
      d.movement.ID = i;
      d.movement.Kind = "placed";
      outbox->due[org].push_back(d);
    }
  }
  DispatchSettings settings;
  settings.maxDeliveries = 10;
  settings.maxTenantDeliveries = 3;
  // No poll comes within the test: the backlog must drain by the loop's
  // own wake-ups alone.
  settings.pollInterval = std::chrono::hours(1);
  auto dispatcher = NewWebhookDispatcher(io.get_executor(), outbox, receivers,
                                         std::make_shared<const SecretSealer>(sealer), settings);
  asio::co_spawn(io, dispatcher->Run(), asio::detached);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (outbox->delivered[kQuick] < kBacklog && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(outbox->delivered[kQuick], kBacklog);
  EXPECT_EQ(receivers->most["quick"], 3);
  EXPECT_EQ(receivers->most["stuck"], 2);
  EXPECT_EQ(outbox->delivered[kStuck], 0);
  dispatcher->Stop();
  io.stop();
}

}  // namespace
}  // namespace kb::service
