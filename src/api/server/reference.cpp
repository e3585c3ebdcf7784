// Answers the reference routes with the files built into the binary.
#include "api/server/reference.hpp"

#include "api/server/reference_files.hpp"

namespace kb::server {

boost::asio::awaitable<void> getApiReference(http::Request&, http::Response& response) {
  // The files live in the binary for its whole run: no copy per request.
  response.Lasting("text/html; charset=utf-8", ApiReferencePage());
  co_return;
}

boost::asio::awaitable<void> getOpenApiDocument(http::Request&, http::Response& response) {
  response.Lasting("application/yaml", OpenApiDocument());
  co_return;
}

}  // namespace kb::server
