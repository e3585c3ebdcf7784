// The steps every protected handler takes before calling its service, in
// order: identity, path identifier, body, validation. Each step writes the
// error answer itself and gives nullopt when the request must stop.
#pragma once

#include <optional>
#include <string_view>

#include "api/middleware/claims_access.hpp"
#include "common/uuid.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "models/actor.hpp"
#include "models/binding.hpp"
#include "models/json_forms.hpp"
#include "models/validator.hpp"

namespace kb::handlers {

// The caller's organization, or 401 {"error": "Unauthorized"}.
std::optional<Uuid> RequireOrganization(const http::Request& request, http::Response& response);

// The caller of a request that changes stock: the organization it acts in and
// the acting user the stock ledger names.
struct Caller {
  Uuid organizationID;
  models::Actor actor;
};

// The caller from the identity's claims, or 401 {"error": "Unauthorized"}.
std::optional<Caller> RequireCaller(const http::Request& request, http::Response& response);

// The path parameter as a UUID, or 400 {"error": invalid_message}.
std::optional<Uuid> RequirePathId(const http::Request& request, http::Response& response,
                                  std::string_view param, std::string_view invalid_message);

// 400 {"details": details, "error": "Validation failed"}.
void WriteValidationFailure(http::Response& response, std::string_view details);

// Decodes the body into T and validates it: 400 "Invalid request body" or
// 400 "Validation failed" with details.
template <class T>
std::optional<T> BindBody(const http::Request& request, http::Response& response,
                          const models::Validator& validator) {
  T record;
  if (!models::DecodeBody(request.Body(), record)) {
    response.JsonError(400, "Invalid request body");
    return std::nullopt;
  }
  if (auto details = validator.Validate(record)) {
    WriteValidationFailure(response, *details);
    return std::nullopt;
  }
  return record;
}

// 200 (or another status) with the record's JSON form.
template <class T>
void WriteRecord(http::Response& response, unsigned status, const T& record) {
  response.Json(status, models::ToJson(record));
}

// {"message": text}
void WriteMessage(http::Response& response, unsigned status, std::string_view text);

// 503 {"error": "Service busy"} with Retry-After: 1, for work refused because
// too much of it is waiting already.
void WriteServiceBusy(http::Response& response);

}  // namespace kb::handlers
