// The idempotency key step.
#include "api/middleware/idempotency_step.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/middleware/claims_access.hpp"
#include "api/middleware/identity_keys.hpp"
#include "common/sha256.hpp"
#include "http/response.hpp"

namespace kb::middleware {

namespace {

constexpr std::string_view kKeyHeader = "Idempotency-Key";
constexpr std::size_t kLongestKey = 255;

// 1 to 255 visible ASCII characters; quotes are part of the value.
bool IsValidKey(std::string_view key) {
  if (key.empty() || key.size() > kLongestKey) return false;
  for (const char c : key) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

// What the step knows of its route from the table.
struct Route {
  std::shared_ptr<service::IdempotencyService> service;
  std::string method;
  std::string pattern;
  std::vector<std::string> params;  // the pattern's ":name" segments, in order
  http::Handler handler;
};

std::vector<std::string> ParamNames(std::string_view pattern) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while ((at = pattern.find(':', at)) != std::string_view::npos) {
    const std::size_t end = std::min(pattern.find('/', at), pattern.size());
    names.emplace_back(pattern.substr(at + 1, end - at - 1));
    at = end;
  }
  return names;
}

// Each part with its length ahead of it, so no two requests share a text.
void AppendPart(std::string& text, std::string_view part) {
  text.append(std::to_string(part.size())).append(":").append(part);
}

// The caller: a user, or an API key (whose requests also name its creator).
std::string CallerOf(const http::Request& request, const jwt::Claims& claims) {
  const auto* entry = request.Store().Find(kApiKeyIDKey);
  const auto* key = entry != nullptr ? std::get_if<http::Values::Bytes16>(entry) : nullptr;
  if (key != nullptr) return "key " + Uuid(*key).ToString();
  return "user " + claims.UserID.ToString();
}

std::string FingerprintOf(const Route& route, const http::Request& request,
                          const jwt::Claims& claims) {
  std::string text;
  AppendPart(text, route.method);
  AppendPart(text, route.pattern);
  for (const std::string& name : route.params) AppendPart(text, request.Param(name));
  AppendPart(text, CallerOf(request, claims));
  AppendPart(text, Sha256Hex(request.Body()));
  return Sha256Hex(text);
}

// The answer, which may be kept to go out again as it is when it is whole,
// JSON or bodiless, and not one handing out a secret (a secret is stored
// only as a digest, so its answer is never kept in clear).
models::KeyedAnswer AnswerOf(const http::Response& response) {
  models::KeyedAnswer keyed{
      {response.status, std::string(response.content_type), response.body}, true};
  if (response.rest || !response.lasting_body.empty()) keyed.keepable = false;
  if (!response.content_type.empty() && response.content_type != http::kJsonContentType) {
    keyed.keepable = false;
  }
  for (const auto& [name, value] : response.headers) {
    if (name == "Cache-Control" && value == "no-store") keyed.keepable = false;
  }
  return keyed;
}

void WriteReplay(http::Response& response, models::KeptAnswer kept) {
  response.ClearBody();
  response.headers.clear();
  response.status = kept.status;
  response.content_type = kept.contentType.empty() ? std::string_view{} : http::kJsonContentType;
  response.body = std::move(kept.body);
  response.written = true;
  response.headers.emplace_back("Idempotent-Replayed", "true");
}

boost::asio::awaitable<void> Answered() { co_return; }

// The handler on the key's context; the request keeps it only meanwhile.
boost::asio::awaitable<models::KeyedAnswer> RunHandler(const Route* route,
                                                       http::Request* request,
                                                       http::Response* response, Context joined) {
  const Context own = request->Ctx();
  request->SetContext(joined);
  co_await route->handler(*request, *response);
  request->SetContext(own);
  co_return AnswerOf(*response);
}

boost::asio::awaitable<void> RunKeyed(std::shared_ptr<const Route> route, http::Request& request,
                                      http::Response& response, std::string_view key,
                                      jwt::Claims claims) {
  models::KeyedRequest keyed{claims.OrganizationID, std::string(key),
                             FingerprintOf(*route, request, claims)};
  service::IdempotencyService::Run run = [route = route.get(), request = &request,
                                          response = &response](Context joined) {
    return RunHandler(route, request, response, joined);
  };
  auto outcome = co_await route->service->Once(request.Ctx(), std::move(keyed), std::move(run));
  if (!outcome) {
    response.headers.clear();
    response.errors.push_back(outcome.error().message);
    if (outcome.error().kind == ErrorKind::Busy) {
      response.JsonError(503, "Service busy");
      response.headers.emplace_back("Retry-After", "1");
    } else {
      response.JsonError(500, "Failed to process idempotency key");
    }
    co_return;
  }
  using Kind = service::KeyedOutcome::Kind;
  switch (outcome->kind) {
    case Kind::Ran:
      break;
    case Kind::Replayed:
      WriteReplay(response, std::move(outcome->kept));
      break;
    case Kind::InProgress:
      response.JsonError(409, "A request with this idempotency key is in progress");
      response.headers.emplace_back("Retry-After", "1");
      break;
    case Kind::Mismatch:
      response.JsonError(422, "Idempotency key reused for a different request");
      break;
  }
}

}  // namespace

http::Handler Idempotent(std::shared_ptr<service::IdempotencyService> service,
                         std::string_view method, std::string_view route, http::Handler handler) {
  auto shared = std::make_shared<const Route>(Route{std::move(service), std::string(method),
                                                    std::string(route), ParamNames(route),
                                                    std::move(handler)});
  // Not a coroutine itself: a request without a key reaches its handler with
  // no frame of the step's in between.
  return [shared](http::Request& request, http::Response& response) -> boost::asio::awaitable<void> {
    const auto key = request.Header(kKeyHeader);
    if (!key) return shared->handler(request, response);
    if (!IsValidKey(*key)) {
      response.JsonError(400, "Invalid idempotency key");
      return Answered();
    }
    auto claims = GetClaims(request);
    // No identity: the handler answers as it always does.
    if (!claims) return shared->handler(request, response);
    return RunKeyed(shared, request, response, *key, std::move(*claims));
  };
}

}  // namespace kb::middleware
