// The shared check sequence of the protected handlers.
#include "api/handlers/request_steps.hpp"

#include <utility>

#include "json/string.hpp"

namespace kb::handlers {

std::optional<Uuid> RequireOrganization(const http::Request& request, http::Response& response) {
  auto claims = middleware::GetClaims(request);
  if (!claims) {
    response.JsonError(401, "Unauthorized");
    return std::nullopt;
  }
  return claims->OrganizationID;
}

std::optional<Caller> RequireCaller(const http::Request& request, http::Response& response) {
  auto claims = middleware::GetClaims(request);
  if (!claims) {
    response.JsonError(401, "Unauthorized");
    return std::nullopt;
  }
  return Caller{claims->OrganizationID, models::Actor{claims->UserID, std::move(claims->Email)}};
}

std::optional<Uuid> RequirePathId(const http::Request& request, http::Response& response,
                                  std::string_view param, std::string_view invalid_message) {
  auto id = Uuid::Parse(request.Param(param));
  if (!id) response.JsonError(400, invalid_message);
  return id;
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

void WriteServiceBusy(http::Response& response) {
  response.JsonError(503, "Service busy");
  response.headers.emplace_back("Retry-After", "1");
}

}  // namespace kb::handlers
