// The admin listener: liveness, readiness and the metrics page on an address
// of their own (ADMIN_HOST:ADMIN_PORT, loopback by default), served by a
// second engine so they are never exposed with the API and the API is never
// served here.
//   GET /live     200 while the process serves; never touches the database.
//   GET /ready    200 when the database answers a ping within a second, its
//                 schema is not newer than the binary and the API is not
//                 draining; 503 otherwise, with a reason word (the cause's
//                 text, which may name hosts, goes to the log only). The ping
//                 has a connection of its own, so a pool that is all taken (by
//                 one tenant's statements waiting on locks, say) does not turn
//                 the service away from its balancer.
//   GET /metrics  the Prometheus text format, version 0.0.4.
// With a token every route answers 401 to a request without it; without one
// the listener refuses to serve on an address other than loopback.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "admin/statement_metrics.hpp"
#include "auth/password/hashing_queue.hpp"
#include "common/error.hpp"
#include "common/runtime.hpp"
#include "database/handle.hpp"
#include "database/ping_connection.hpp"
#include "http/engine.hpp"

namespace kb::admin {

// What the pages read. Everything outlives the listener.
struct Sources {
  const http::Engine* api = nullptr;
  std::shared_ptr<database::Handle> db;
  std::shared_ptr<database::PingConnection> ping;  // /ready's own connection
  std::shared_ptr<password::HashingQueue> hashing;
  std::shared_ptr<StatementMetrics> statements;
  Runtime* runtime = nullptr;
  // The database has migrations this binary does not know: never ready.
  bool schemaAhead = false;
};

// The listener's own bounds and its token (ADMIN_*).
struct Options {
  std::int64_t idle_timeout_seconds = 5;  // also the time a request may take to arrive
  std::size_t max_connections = 256;
  std::string token;  // empty: none asked for
};

class AdminListener {
 public:
  AdminListener(Runtime& runtime, http::Mode mode, Sources sources, Options options);
  ~AdminListener();

  // As the engine's Listen, Port, Serve and Shutdown. The API's drain comes
  // first: the listener keeps answering (/ready with 503) until it is over.
  // Listen gives ErrorKind::Validation, naming ADMIN_HOST and ADMIN_TOKEN,
  // when the bound address is not loopback and there is no token.
  Result<void> Listen(std::string_view host, std::string_view port);
  std::uint16_t Port() const;
  boost::asio::awaitable<Result<void>> Serve();
  boost::asio::awaitable<void> Shutdown();

 private:
  struct Pages;
  std::unique_ptr<Pages> pages_;
  const std::string token_;
  std::unique_ptr<http::Engine> engine_;
};

}  // namespace kb::admin
