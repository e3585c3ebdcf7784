// Answers the reference routes with the files built into the binary.
#include "api/server/reference.hpp"

#include <string>
#include <string_view>

#include "api/server/reference_files.hpp"

namespace kb::server {

namespace {

// Serves the HTML reference page and the OpenAPI document by copying the embedded bytes into the
// response with the matching content type.
void WriteFile(http::Response& response, std::string_view content_type, std::string_view bytes) {
  response.status = 200;
  response.content_type = content_type;
  response.body.assign(bytes);
  // The fields are filled directly instead of through Json, so the response must be marked as
  // written here.
  response.written = true;
}

}  // namespace

boost::asio::awaitable<void> getApiReference(http::Request&, http::Response& response) {
  WriteFile(response, "text/html; charset=utf-8", ApiReferencePage());
  co_return;
}

boost::asio::awaitable<void> getOpenApiDocument(http::Request&, http::Response& response) {
  WriteFile(response, "application/yaml", OpenApiDocument());
  co_return;
}

}  // namespace kb::server
