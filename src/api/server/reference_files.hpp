// The API reference as built into the binary: the OpenAPI document and the
// HTML page generated from it (docs/openapi.yaml, docs/api.html).
#pragma once

#include <string_view>

namespace kb::server {

std::string_view OpenApiDocument();
std::string_view ApiReferencePage();

}  // namespace kb::server
