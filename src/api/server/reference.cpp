// Answers the reference routes with the files built into the binary.
#include "api/server/reference.hpp"

#include <string>

#include "api/server/reference_files.hpp"

namespace kb::server {

namespace {

// The page runs its own inline scripts only (by hash, so an injected one is
// refused) and the search worker Redoc starts from a blob; it loads nothing
// but the Redoc logo, and no other site may frame it. Styles stay inline:
// Redoc's styled components write their style elements while the page runs.
const std::string& ReferencePolicy() {
  static const std::string policy =
      "default-src 'none'; script-src " + std::string(ApiReferenceScriptHashes()) +
      "; worker-src blob:; style-src 'unsafe-inline'; img-src data: "
      "https://cdn.redoc.ly/redoc/logo-mini.svg; font-src data:; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'";
  return policy;
}

}  // namespace

boost::asio::awaitable<void> getApiReference(http::Request&, http::Response& response) {
  // The files live in the binary for its whole run: no copy per request.
  response.Lasting("text/html; charset=utf-8", ApiReferencePage());
  response.headers.emplace_back("Content-Security-Policy", ReferencePolicy());
  co_return;
}

boost::asio::awaitable<void> getOpenApiDocument(http::Request&, http::Response& response) {
  response.Lasting("application/yaml", OpenApiDocument());
  co_return;
}

}  // namespace kb::server
