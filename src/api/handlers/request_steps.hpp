// The steps every protected handler takes before calling its service, in
// order: identity, path identifier, body, validation, all taken by one call
// of Admit. Each step writes the error answer itself and gives nullopt when
// the request must stop.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "api/middleware/claims_access.hpp"
#include "common/uuid.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "models/actor.hpp"
#include "models/binding.hpp"
#include "models/json_forms.hpp"
#include "models/validator.hpp"

namespace kb::handlers {

// The caller of a protected request: the organization it acts in and the
// acting user the stock ledger names.
struct Caller {
  Uuid organizationID;
  models::Actor actor;
};

// A path parameter read as a UUID, and the 400 message when it is not one.
struct PathId {
  std::string_view param;
  std::string_view invalid_message;
};

// What a handler that reads no body gets.
struct NoBody {};

// What passed the guard steps: the caller, the path identifier when one was
// asked for (else the nil UUID), and the decoded, valid body.
template <class Body = NoBody>
struct Admitted {
  Caller caller;
  Uuid id;
  Body body;
};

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

// A second path identifier (the first is Admit's): 400 {"error":
// invalid_message} when it is not one.
std::optional<Uuid> PathIdentifier(const http::Request& request, http::Response& response,
                                   PathId path);

// The guard steps of the organization routes: identity, the organization id
// of the path (400 "Invalid organization ID"), which must be the caller's
// (404 "Organization not found" for any other).
std::optional<Admitted<>> AdmitToOwnOrganization(const http::Request& request,
                                                 http::Response& response);

// The guard steps of a protected handler, in their one order: identity
// (401 {"error": "Unauthorized"}), then the path identifier when one is asked
// for (400 {"error": invalid_message}).
std::optional<Admitted<>> Admit(const http::Request& request, http::Response& response,
                                std::optional<PathId> path = std::nullopt);

// The same, then the body, decoded into Body and validated (BindBody).
template <class Body>
std::optional<Admitted<Body>> Admit(const http::Request& request, http::Response& response,
                                    const models::Validator& validator,
                                    std::optional<PathId> path = std::nullopt) {
  auto admitted = Admit(request, response, path);
  if (!admitted) return std::nullopt;
  auto body = BindBody<Body>(request, response, validator);
  if (!body) return std::nullopt;
  return Admitted<Body>{std::move(admitted->caller), admitted->id, std::move(*body)};
}

// A record that hands a secret to its reader: a bearer token (login,
// registration), an invitation's token, an API key, a webhook's signing secret.
template <class T>
concept CarriesSecret = requires(const T& record) { record.Token; } ||
                        requires(const T& record) { record.Key; } ||
                        requires(const T& record) { record.Secret; };

// 200 (or another status) with the record's JSON form. An answer carrying a
// secret is never stored by a cache on the way or in the browser.
template <class T>
void WriteRecord(http::Response& response, unsigned status, const T& record) {
  models::AppendJson(response.JsonBody(status), record);
  if constexpr (CarriesSecret<T>) response.headers.emplace_back("Cache-Control", "no-store");
}

// {"message": text}
void WriteMessage(http::Response& response, unsigned status, std::string_view text);

}  // namespace kb::handlers
