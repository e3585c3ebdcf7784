// The API reference as built into the binary: the OpenAPI document and the
// HTML page generated from it (docs/openapi.yaml, docs/api.html).
#pragma once

#include <string_view>

namespace kb::server {

std::string_view OpenApiDocument();
std::string_view ApiReferencePage();
// The page's inline scripts as Content-Security-Policy sources
// ("'sha256-...' 'sha256-...'"), computed from the page at build time.
std::string_view ApiReferenceScriptHashes();

}  // namespace kb::server
