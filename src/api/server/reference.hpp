// The public API reference routes: GET /docs (the HTML page) and
// GET /openapi.yaml (the document it is built from). Like /health they need
// no token.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kb::server {

// 200, text/html; charset=utf-8
boost::asio::awaitable<void> getApiReference(http::Request& request, http::Response& response);
// 200, application/yaml
boost::asio::awaitable<void> getOpenApiDocument(http::Request& request,
                                                http::Response& response);

}  // namespace kb::server
