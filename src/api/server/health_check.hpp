// The health endpoint.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kb::server {

// 200 {"service":"kelmo-brel-core","status":"ok"}
boost::asio::awaitable<void> healthCheck(http::Request& request, http::Response& response);

}  // namespace kb::server
