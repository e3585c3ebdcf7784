// The HTTP engine: route table, filter chains, access log, recovery, and the
// server loop on Beast. Knows nothing of the domain.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/runtime.hpp"
#include "http/client_ip.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "metrics/histograms.hpp"

namespace kb::http {

using Handler = std::function<boost::asio::awaitable<void>(Request&, Response&)>;
// A filter returns false to stop the chain; it has then written the answer.
using Filter = std::function<boost::asio::awaitable<bool>(Request&, Response&)>;

enum class Mode { Debug, Release, Test };

// Reads SERVER_MODE: unset or empty means debug; any value other than debug,
// release or test is an error naming the value and the three allowed ones.
Result<Mode> ModeFromEnvironment();

struct EngineOptions {
  Mode mode = Mode::Debug;
  std::size_t max_body_bytes = 1 << 20;
  // Addresses or CIDR ranges whose X-Forwarded-For / X-Real-IP are believed,
  // parsed once at start-up where a bad entry can still stop the process.
  TrustedProxies trusted_proxies = TrustedProxies::Loopback();
  // Time-outs in whole seconds, 0 for none. A connection that passes one is
  // closed without an answer, and its request is cancelled.
  std::int64_t header_timeout_seconds = 10;  // request start to end of head
  std::int64_t read_timeout_seconds = 60;    // request start to end of body
  std::int64_t write_timeout_seconds = 60;   // one whole answer
  std::int64_t idle_timeout_seconds = 120;   // between requests
  // What a connection holds at most of an answer it sends as it is produced
  // (see BodySource), beside one piece of the producer's; an answer that
  // ends within it is sent whole with its length.
  std::size_t send_budget_bytes = 256 * 1024;
  // Connections served at once; further ones wait in the listen backlog.
  std::size_t max_connections = 10000;
  // Count requests per route, status and latency (see Stats).
  bool count_requests = true;
};

// One route's share of what the engine has answered. Requests no route took
// are listed per method with route "unmatched".
struct RouteStats {
  std::string_view method;
  std::string_view route;  // the pattern as registered, such as "/api/items/:id"
  std::vector<std::pair<unsigned, std::int64_t>> statuses;  // answered so far; 0: any other
  metrics::HistogramSnapshot latency;
};

struct EngineStats {
  std::vector<RouteStats> routes;  // empty unless EngineOptions::count_requests
  std::int64_t open_connections = 0;
  std::int64_t in_flight = 0;  // requests being handled
  // Answers being sent as they are produced, and the bytes of theirs the
  // connections hold now.
  std::int64_t streaming_answers = 0;
  std::int64_t streaming_held_bytes = 0;
};

class Engine;

class Group {
 public:
  // A group below this one; relative "/" inside "/api" gives base "/api/".
  Group Sub(std::string_view relative, std::vector<Filter> filters = {}) const;
  void Handle(std::string_view method, std::string_view relative, Handler handler,
              std::string_view name);
  // A route whose handler reads the body as it arrives (Request::Stream),
  // up to max_body_bytes instead of EngineOptions::max_body_bytes: for
  // bodies too large to hold whole. A body declared or grown past the bound
  // is answered 413 by the engine.
  void HandleStreamed(std::string_view method, std::string_view relative, Handler handler,
                      std::string_view name, std::size_t max_body_bytes);
  void GET(std::string_view relative, Handler h, std::string_view name) {
    Handle("GET", relative, std::move(h), name);
  }
  void POST(std::string_view relative, Handler h, std::string_view name) {
    Handle("POST", relative, std::move(h), name);
  }
  void PUT(std::string_view relative, Handler h, std::string_view name) {
    Handle("PUT", relative, std::move(h), name);
  }
  void DELETE(std::string_view relative, Handler h, std::string_view name) {
    Handle("DELETE", relative, std::move(h), name);
  }

 private:
  friend class Engine;
  Group(Engine* engine, std::string base, std::vector<Filter> filters)
      : engine_(engine), base_(std::move(base)), filters_(std::move(filters)) {}
  Engine* engine_;
  std::string base_;
  std::vector<Filter> filters_;
};

class Engine {
 public:
  Engine(Runtime& runtime, EngineOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Group Root();

  // Binds host:port on the runtime's first I/O context. Returns the
  // bind/listen error, if any; ErrorKind::InUse when another socket holds
  // the address.
  Result<void> Listen(std::string_view host, std::string_view port);
  // The bound port (useful after listening on port "0"), or 0 before Listen.
  std::uint16_t Port() const;
  // Whether the bound address is a loopback one (127.0.0.0/8, ::1, or the
  // former mapped into IPv6), so that only this host can connect; false
  // before Listen.
  bool ListensOnLoopback() const;
  // Accepts connections and serves each on an I/O context of its own until
  // Shutdown; gives the error when accepting fails for good. Runs on the
  // runtime's first I/O context, after Listen.
  boost::asio::awaitable<Result<void>> Serve();
  // Reports draining at once (so a balancer's readiness check takes the
  // listener out of its rotation), keeps serving for `delay`, then stops
  // accepting and asks every connection to finish: idle ones close at once,
  // busy ones after their answer. Past the drain deadline the requests still
  // running are cancelled as if their clients had left. Completes when the
  // last connection has ended. Runs on the runtime's first I/O context.
  boost::asio::awaitable<void> Shutdown(std::chrono::steady_clock::duration delay,
                                        std::chrono::steady_clock::duration drain);
  // Whether Shutdown has begun. Any thread.
  bool Draining() const;
  // The counters so far. Any thread; each value is read on its own, so a
  // page of them is consistent only to within the requests running meanwhile.
  EngineStats Stats() const;

 private:
  friend class Group;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kb::http
