// The shared check sequence of the protected handlers.
#include "api/handlers/request_steps.hpp"

#include <utility>

#include "api/middleware/identity_keys.hpp"
#include "json/string.hpp"

namespace kb::handlers {

namespace {

// The key a request was made with, when it was made with one.
std::optional<Uuid> ApiKeyOf(const http::Request& request) {
  // An absent entry and one holding another type than Bytes16 both give nullopt, so the actor then
  // simply names no key.
  const auto* entry = request.Store().Find(middleware::kApiKeyIDKey);
  const auto* bytes = entry != nullptr ? std::get_if<http::Values::Bytes16>(entry) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  return Uuid(*bytes);
}

}  // namespace

std::optional<Admitted<>> Admit(const http::Request& request, http::Response& response,
                                std::optional<PathId> path) {
  // Identity is settled before the path is looked at: a request without claims gets 401 even when
  // its path id is malformed too.
  auto claims = middleware::GetClaims(request);
  if (!claims) {
    response.JsonError(401, "Unauthorized");
    return std::nullopt;
  }
  // The email is moved out of claims, which must not be read for it after this. The id starts as
  // the nil UUID and stays so when no path identifier was asked for.
  Admitted<> admitted{
      Caller{claims->OrganizationID,
             models::Actor{claims->UserID, std::move(claims->Email), ApiKeyOf(request)}},
      Uuid{}, NoBody{}};
  if (path) {
    auto id = PathIdentifier(request, response, *path);
    if (!id) return std::nullopt;
    admitted.id = *id;
  }
  return admitted;
}

std::optional<Uuid> PathIdentifier(const http::Request& request, http::Response& response,
                                   PathId path) {
  // An empty result means the 400 is already written, so callers just return and must not write a
  // second answer.
  auto id = Uuid::Parse(request.Param(path.param));
  if (!id) response.JsonError(400, path.invalid_message);
  return id;
}

std::optional<Admitted<>> AdmitToOwnOrganization(const http::Request& request,
                                                 http::Response& response) {
  auto admitted = Admit(request, response, PathId{"id", "Invalid organization ID"});
  if (!admitted) return std::nullopt;
  // A malformed id was stopped in Admit with 400; a well-formed one of another organization gets
  // 404 here, whether or not that organization exists.
  if (admitted->id != admitted->caller.organizationID) {
    response.JsonError(404, "Organization not found");
    return std::nullopt;
  }
  return admitted;
}

void WriteValidationFailure(http::Response& response, std::string_view details) {
  std::string body = "{\"details\":";
  // The literals around the value hold no quotes for it, so AppendString has to supply them along
  // with the escaping; text appended directly would break the JSON.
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
