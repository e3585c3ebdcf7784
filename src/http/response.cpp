// Response helpers that render JSON.
#include "http/response.hpp"

#include "json/string.hpp"

namespace kb::http {

void Response::JsonError(unsigned code, std::string_view message) {
  std::string& json = JsonBody(code);
  json.append("{\"error\":");
  json::AppendString(json, message);
  json.push_back('}');
}

}  // namespace kb::http
