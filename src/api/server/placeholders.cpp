// The health endpoint and the placeholders. Their bodies never change, so they
// are written once as literals.
#include "api/server/placeholders.hpp"

#include <string_view>

namespace kb::server {

namespace {
// Answers the health check with 200 and four unfinished endpoints with 501, using fixed JSON
// bodies and ignoring the request.
constexpr std::string_view kHealthBody = R"({"service":"kelmo-brel-core","status":"ok"})";
constexpr std::string_view kNotImplementedBody = R"({"error":"Not implemented yet"})";

// Nothing is awaited here; the co_return is what makes this a coroutine, as the awaitable return
// type needs.
boost::asio::awaitable<void> notImplementedYet(http::Request&, http::Response& response) {
  // Json gets a string of its own, so the shared constant stays unchanged.
  response.Json(501, std::string(kNotImplementedBody));
  co_return;
}

}  // namespace

boost::asio::awaitable<void> healthCheck(http::Request&, http::Response& response) {
  response.Json(200, std::string(kHealthBody));
  co_return;
}

boost::asio::awaitable<void> getTemplates(http::Request& request, http::Response& response) {
  return notImplementedYet(request, response);
}
boost::asio::awaitable<void> applyTemplate(http::Request& request, http::Response& response) {
  return notImplementedYet(request, response);
}

}  // namespace kb::server
