// The API key service: keys for integrations, each acting in its
// organization with its role. A key is shown once, at creation, and kept
// only as its SHA-256; deleting one voids it on every instance.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "models/records.hpp"

namespace kb::repository {
class ApiKeyRepository;
}  // namespace kb::repository

namespace kb::service {

class CredentialService;

class ApiKeyService {
 public:
  virtual ~ApiKeyService() = default;

  virtual boost::asio::awaitable<Result<models::CreatedApiKey>> CreateApiKey(
      Context ctx, Uuid orgID, models::CreateApiKeyRequest request) = 0;
  virtual boost::asio::awaitable<Result<std::vector<models::ApiKey>>> ListApiKeys(Context ctx,
                                                                                  Uuid orgID) = 0;
  // NotFound for an unknown key.
  virtual boost::asio::awaitable<Result<void>> DeleteApiKey(Context ctx, Uuid orgID, Uuid id) = 0;
};

std::shared_ptr<ApiKeyService> NewApiKeyService(
    std::shared_ptr<repository::ApiKeyRepository> apiKeyRepo,
    std::shared_ptr<CredentialService> credentials);

}  // namespace kb::service
