// The engine's fixed state after assembly: route table, compiled router,
// trusted proxies and output settings. Read by every connection, changed by
// none once serving starts.
#pragma once

#include <string>
#include <vector>

#include "http/client_ip.hpp"
#include "http/debug_log.hpp"
#include "http/engine.hpp"
#include "http/request_metrics.hpp"
#include "http/router.hpp"

namespace kb::http {

struct Route {
  std::string method;
  std::string path;
  std::string name;
  std::vector<Filter> filters;
  Handler handler;
  // The bound of a body the handler reads as it arrives; 0: the body is read
  // whole first, within EngineOptions::max_body_bytes.
  std::size_t streamed_body_bytes = 0;
};

struct EngineCore {
  EngineOptions options;
  Router router;
  std::vector<Route> routes;
  // The largest body any route accepts, the parser's bound until the route
  // is known; and whether any route streams its body.
  std::size_t largest_body_bytes = 0;
  bool streamed_routes = false;
  DebugLog debug{false};
  bool log_colors = false;
  // Counted into by every request when the options ask for it; the counters
  // themselves are atomics, the pointer is fixed once serving starts.
  RequestMetrics* metrics = nullptr;
};

}  // namespace kb::http
