// One request through the engine: route lookup, trailing-slash redirect or
// not-found answer, and the chain access log -> recovery -> filters -> handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/engine_core.hpp"

namespace kb::http {

struct Redirect {
  unsigned status;
  std::string location;
};

// The redirect for a request no route matched, if the path with one trailing
// slash added or removed matches a route of the same method.
std::optional<Redirect> FindRedirect(const Router& router, std::string_view method,
                                     std::string_view path, std::string_view raw_query,
                                     std::optional<std::string_view> forwarded_prefix);

// Fills response for request. Gives false when nothing may be written back
// (the fault was a broken connection).
boost::asio::awaitable<bool> Dispatch(const EngineCore& core, Request& request,
                                      Response& response, std::string_view peer);

// Writes the access lines this thread has gathered but not yet written. A
// connection calls it as it ends, so its lines are out before the end of the
// last connection lets shutdown report "Server exited".
void FlushAccessLines();

}  // namespace kb::http
