// API keys.
#include "service/api_key_service.hpp"

#include "common/opaque_secret.hpp"
#include "logger/logger.hpp"
#include "repository/api_key_repository.hpp"
#include "service/credential_service.hpp"

namespace kb::service {

namespace {

// Creates, lists and deletes an organization's API keys. Creation draws a random secret, hands the
// store its digest and a short prefix, and returns the full secret in the answer. Deletion writes
// a revocation instant along with the delete and then reports it to the credential service.
constexpr std::size_t kKeyBytes = 32;
// "kbk_" and the first eight characters of the secret: enough to tell keys
// apart in a list, far too little to guess the rest.
constexpr std::size_t kPrefixLength = 12;

class apiKeyService final : public ApiKeyService {
 public:
  apiKeyService(std::shared_ptr<repository::ApiKeyRepository> apiKeyRepo,
                std::shared_ptr<CredentialService> credentials)
      : apiKeyRepo_(std::move(apiKeyRepo)),
        credentials_(std::move(credentials)),
        logger_(logger::NewServiceLogger()) {}

  boost::asio::awaitable<Result<models::CreatedApiKey>> CreateApiKey(
      Context ctx, Uuid orgID, models::CreateApiKeyRequest request) override {
    auto secret = NewOpaqueSecret(CredentialService::kApiKeyPrefix, kKeyBytes);
    if (!secret) co_return Fail(std::move(secret.error()));
    // The values are matched to the members of models::ApiKey by position. The prefix is a copy,
    // so the secret stays whole for the digest and the answer.
    models::ApiKey key{Uuid::NewV4(),
                       std::move(request.Name),
                       std::move(request.Role),
                       secret->substr(0, kPrefixLength),
                       Timestamp::Now(),
                       request.ExpiresAt,
                       std::nullopt};
    // The digest has to be taken here, before the secret is moved into the answer below. On
    // failure the secret is dropped and the caller gets just the error.
    if (auto created = co_await apiKeyRepo_->Create(ctx, orgID, key, SecretDigest(*secret));
        !created) {
      logger_->Error("Failed to create API key: ", created.error());
      co_return Fail(std::move(created.error()));
    }
    logger_->Info("API key created with ID: ", key.ID);
    co_return models::CreatedApiKey{key.ID,
                                    std::move(key.Name),
                                    std::move(key.Role),
                                    std::move(*secret),
                                    std::move(key.Prefix),
                                    key.CreatedAt,
                                    key.ExpiresAt};
  }

  boost::asio::awaitable<Result<std::vector<models::ApiKey>>> ListApiKeys(Context ctx,
                                                                          Uuid orgID) override {
    co_return co_await apiKeyRepo_->List(ctx, orgID);
  }

  boost::asio::awaitable<Result<void>> DeleteApiKey(Context ctx, Uuid orgID, Uuid id) override {
    // Taken before the delete, so that the store and the credential service get the same instant.
    const std::int64_t instant = credentials_->RevocationInstant();
    if (auto deleted = co_await apiKeyRepo_->Delete(ctx, orgID, id, instant); !deleted) {
      co_return Fail(std::move(deleted.error()));
    }
    // The key's own id is revoked here, in the way a user's id is on logout. It comes after the
    // delete has succeeded, so a failed delete leaves the key working.
    credentials_->Revoked(id, instant);
    logger_->Info("API key deleted: ", id);
    co_return Result<void>{};
  }

 private:
  std::shared_ptr<repository::ApiKeyRepository> apiKeyRepo_;
  std::shared_ptr<CredentialService> credentials_;
  std::unique_ptr<logger::Logger> logger_;
};

}  // namespace

std::shared_ptr<ApiKeyService> NewApiKeyService(
    std::shared_ptr<repository::ApiKeyRepository> apiKeyRepo,
    std::shared_ptr<CredentialService> credentials) {
  return std::make_shared<apiKeyService>(std::move(apiKeyRepo), std::move(credentials));
}

}  // namespace kb::service
