// The admin routes and their engine.
#include "admin/admin_listener.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "admin/metrics_page.hpp"
#include "metrics/text_format.hpp"

namespace kb::admin {

namespace asio = boost::asio;

namespace {

constexpr auto kPingTimeout = std::chrono::seconds(1);
constexpr std::string_view kLiveBody = R"({"status":"live"})";
constexpr std::string_view kReadyBody = R"({"status":"ready"})";

void NotReady(http::Response& response, std::string_view reason, std::string_view error = {}) {
  boost::json::object body;
  body["status"] = "unavailable";
  body["reason"] = reason;
  if (!error.empty()) body["error"] = error;
  response.Json(503, boost::json::serialize(body));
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
      NotReady(response, "database", pinged.error().message);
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

AdminListener::AdminListener(Runtime& runtime, http::Mode mode, Sources sources)
    : pages_(std::make_unique<Pages>(std::move(sources))) {
  http::EngineOptions options;
  // The debug lines (route table, listening address) describe the API
  // alone: the admin engine writes none.
  options.mode = mode == http::Mode::Debug ? http::Mode::Release : mode;
  options.max_body_bytes = 1024;   // nothing here takes a body
  options.max_connections = 64;    // a scraper or two and a balancer's checks
  options.count_requests = false;  // the page counts the API, not itself
  engine_ = std::make_unique<http::Engine>(runtime, std::move(options));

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
  http::Group root = engine_->Root();
  // HEAD too, for balancers whose checks ask with it.
  root.GET("/live", live, "admin.Live");
  root.Handle("HEAD", "/live", live, "admin.Live");
  root.GET("/ready", ready, "admin.Ready");
  root.Handle("HEAD", "/ready", ready, "admin.Ready");
  root.GET("/metrics", page, "admin.Metrics");
}

AdminListener::~AdminListener() = default;

Result<void> AdminListener::Listen(std::string_view host, std::string_view port) {
  return engine_->Listen(host, port);
}

std::uint16_t AdminListener::Port() const { return engine_->Port(); }

asio::awaitable<Result<void>> AdminListener::Serve() { co_return co_await engine_->Serve(); }

asio::awaitable<void> AdminListener::Shutdown() {
  // Scrapes and checks are quick; a stuck one is cut after a second.
  co_await engine_->Shutdown(std::chrono::seconds(1));
}

}  // namespace kb::admin
