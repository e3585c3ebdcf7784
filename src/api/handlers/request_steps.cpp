// The shared check sequence of the protected handlers.
#include "api/handlers/request_steps.hpp"

#include <utility>

#include "json/string.hpp"

namespace kb::handlers {

std::optional<Admitted<>> Admit(const http::Request& request, http::Response& response,
                                std::optional<PathId> path) {
  auto claims = middleware::GetClaims(request);
  if (!claims) {
    response.JsonError(401, "Unauthorized");
    return std::nullopt;
  }
  Admitted<> admitted{
      Caller{claims->OrganizationID, models::Actor{claims->UserID, std::move(claims->Email)}},
      Uuid{}, NoBody{}};
  if (path) {
    auto id = Uuid::Parse(request.Param(path->param));
    if (!id) {
      response.JsonError(400, path->invalid_message);
      return std::nullopt;
    }
    admitted.id = *id;
  }
  return admitted;
}

void WriteValidationFailure(http::Response& response, std::string_view details) {
  std::string body = "{\"details\":";
  json::AppendString(body, details);
  body += ",\"error\":\"Validation failed\"}";
  response.Json(400, std::move(body));
}

void WriteMessage(http::Response& response, unsigned status, std::string_view text) {
  std::string body = "{\"message\":";
  json::AppendString(body, text);
  body += '}';
  response.Json(status, std::move(body));
}

}  // namespace kb::handlers
