// The health endpoint. Its body never changes, so it is written once as a
// literal.
#include "api/server/health_check.hpp"

#include <string_view>

namespace kb::server {

namespace {
constexpr std::string_view kHealthBody = R"({"service":"kelmo-brel-core","status":"ok"})";

}  // namespace

boost::asio::awaitable<void> healthCheck(http::Request&, http::Response& response) {
  response.Json(200, std::string(kHealthBody));
  co_return;
}

}  // namespace kb::server
