// The admin routes and their engine.
#include "admin/admin_listener.hpp"

#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "admin/admin_token.hpp"
#include "admin/metrics_page.hpp"
#include "metrics/text_format.hpp"

namespace kb::admin {

namespace asio = boost::asio;

namespace {

constexpr auto kPingTimeout = std::chrono::seconds(1);
constexpr std::string_view kLiveBody = R"({"status":"live"})";
constexpr std::string_view kReadyBody = R"({"status":"ready"})";

// 503 with the reason word alone; the cause, when there is one, is for the
// request's log line, since its text can name the database's host and port.
void NotReady(http::Response& response, std::string_view reason, std::string cause = {}) {
  boost::json::object body;
  body["status"] = "unavailable";
  body["reason"] = reason;
  response.Json(503, boost::json::serialize(body));
  if (!cause.empty()) response.errors.push_back(std::move(cause));
}

// "SELECT 1" on the check's own connection, given up after kPingTimeout.
asio::awaitable<Result<void>> PingDatabase(database::PingConnection& ping) {
  auto pinged = co_await ping.Ping(kPingTimeout);
  if (!pinged && pinged.error().kind == ErrorKind::Canceled) co_return Fail("no answer within 1s");
  co_return pinged;
}

}  // namespace

struct AdminListener::Pages {
  explicit Pages(Sources s) : sources(std::move(s)) {}

  asio::awaitable<void> Live(http::Request&, http::Response& response) {
    response.Json(200, std::string(kLiveBody));
    co_return;
  }

  asio::awaitable<void> Ready(http::Request&, http::Response& response) {
    if (sources.api->Draining()) {
      NotReady(response, "draining");
      co_return;
    }
    if (sources.schemaAhead) {
      NotReady(response, "schema");
      co_return;
    }
    auto pinged = co_await PingDatabase(*sources.ping);
    // A drain that began during the ping counts too.
    if (sources.api->Draining()) {
      NotReady(response, "draining");
    } else if (!pinged) {
      NotReady(response, "database", "ready: " + pinged.error().message);
    } else {
      response.Json(200, std::string(kReadyBody));
    }
  }

  asio::awaitable<void> Metrics(http::Request&, http::Response& response) {
    response.status = 200;
    response.content_type = metrics::kTextContentType;
    response.body = co_await RenderMetrics(sources);
    response.written = true;
  }

  Sources sources;
};

AdminListener::AdminListener(Runtime& runtime, http::Mode mode, Sources sources, Options options)
    : pages_(std::make_unique<Pages>(std::move(sources))), token_(std::move(options.token)) {
  http::EngineOptions engine;
  // The debug lines (route table, listening address) describe the API
  // alone: the admin engine writes none.
  engine.mode = mode == http::Mode::Debug ? http::Mode::Release : mode;
  engine.max_body_bytes = 1024;  // nothing here takes a body
  engine.max_connections = options.max_connections;
  // Probes and scrapers send small requests at once and come back within
  // seconds: a connection idle or slow for longer only keeps others out.
  engine.idle_timeout_seconds = options.idle_timeout_seconds;
  if (options.idle_timeout_seconds > 0) {
    engine.header_timeout_seconds = options.idle_timeout_seconds;
    engine.read_timeout_seconds = options.idle_timeout_seconds;
  }
  engine.count_requests = false;  // the page counts the API, not itself
  engine_ = std::make_unique<http::Engine>(runtime, std::move(engine));

  Pages* pages = pages_.get();
  const http::Handler live = [pages](http::Request& q, http::Response& r) {
    return pages->Live(q, r);
  };
  const http::Handler ready = [pages](http::Request& q, http::Response& r) {
    return pages->Ready(q, r);
  };
  const http::Handler page = [pages](http::Request& q, http::Response& r) {
    return pages->Metrics(q, r);
  };
  std::vector<http::Filter> filters;
  if (!token_.empty()) {
    filters.push_back([this](http::Request& q, http::Response& r) -> asio::awaitable<bool> {
      if (BearerMatches(q.Header("Authorization"), token_)) co_return true;
      r.JsonError(401, "Unauthorized");
      r.headers.emplace_back("WWW-Authenticate", "Bearer");
      co_return false;
    });
  }
  http::Group root = engine_->Root().Sub("", std::move(filters));
  // HEAD too, for balancers whose checks ask with it.
  root.GET("/live", live, "admin.Live");
  root.Handle("HEAD", "/live", live, "admin.Live");
  root.GET("/ready", ready, "admin.Ready");
  root.Handle("HEAD", "/ready", ready, "admin.Ready");
  root.GET("/metrics", page, "admin.Metrics");
}

AdminListener::~AdminListener() = default;

Result<void> AdminListener::Listen(std::string_view host, std::string_view port) {
  if (auto listening = engine_->Listen(host, port); !listening) return listening;
  if (token_.empty() && !engine_->ListensOnLoopback()) {
    // Serve nothing: the process stops on this error.
    return Fail(Error::Validation(
        "ADMIN_HOST " + std::string(host) +
        " is not a loopback address, so /live, /ready and /metrics would be open to the "
        "network without a token: set ADMIN_TOKEN (every admin request must then send "
        "\"Authorization: Bearer <token>\"), or set ADMIN_HOST to a loopback address"));
  }
  return {};
}

std::uint16_t AdminListener::Port() const { return engine_->Port(); }

asio::awaitable<Result<void>> AdminListener::Serve() { co_return co_await engine_->Serve(); }

asio::awaitable<void> AdminListener::Shutdown() {
  // Scrapes and checks are quick; a stuck one is cut after a second.
  co_await engine_->Shutdown({}, std::chrono::seconds(1));
}

}  // namespace kb::admin
