// The API key endpoints (protected, the caller's organization only).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "models/validator.hpp"
#include "service/api_key_service.hpp"

namespace kb::handlers {

class ApiKeyHandler {
 public:
  explicit ApiKeyHandler(std::shared_ptr<service::ApiKeyService> apiKeyService)
      : apiKeyService_(std::move(apiKeyService)) {}

  // POST /api/organizations/:id/api-keys: 201 with the key, shown only here.
  boost::asio::awaitable<void> CreateApiKey(http::Request& req, http::Response& res);
  // GET /api/organizations/:id/api-keys: 200 the keys, never their secrets.
  boost::asio::awaitable<void> GetApiKeys(http::Request& req, http::Response& res);
  // DELETE /api/organizations/:id/api-keys/:key_id: 204; 400 "Invalid API key
  // ID"; 404 "API key not found".
  boost::asio::awaitable<void> DeleteApiKey(http::Request& req, http::Response& res);

 private:
  std::shared_ptr<service::ApiKeyService> apiKeyService_;
  models::Validator validate_;
};

std::shared_ptr<ApiKeyHandler> NewApiKeyHandler(
    std::shared_ptr<service::ApiKeyService> apiKeyService);

}  // namespace kb::handlers
