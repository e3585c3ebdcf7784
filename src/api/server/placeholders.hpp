// The health endpoint and the placeholder routes that are not implemented yet.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kb::server {

// 200 {"service":"kelmo-brel-core","status":"ok"}
boost::asio::awaitable<void> healthCheck(http::Request& request, http::Response& response);

// 501 {"error":"Not implemented yet"}
boost::asio::awaitable<void> getTemplates(http::Request& request, http::Response& response);
boost::asio::awaitable<void> applyTemplate(http::Request& request, http::Response& response);

}  // namespace kb::server
