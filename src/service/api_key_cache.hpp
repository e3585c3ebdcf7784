// The API keys an instance has looked up lately, by the digest of the key,
// so that a valid key costs no database round trip. Bounded in size (the
// oldest half goes when it is full) and in time (an entry is looked up again
// after kLifetime, which is also when the key's last use is written); a
// deleted key is refused through the revocation list meanwhile, an expired
// one through its expiry kept here.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/timestamp.hpp"
#include "common/uuid.hpp"

namespace kb::service {

struct CachedKey {
  Uuid id;
  Uuid organizationID;
  std::string role;
  std::optional<Timestamp> expiresAt;
};

class ApiKeyCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kLifetime = std::chrono::seconds(30);

  explicit ApiKeyCache(std::size_t capacity) : capacity_(capacity) {}

  // The key of the digest while its entry is fresh.
  std::optional<CachedKey> Find(std::string_view digest, Clock::time_point now);
  // Remembers a key just looked up.
  void Put(std::string digest, CachedKey key, Clock::time_point now);
  std::size_t Size() const;

 private:
  struct Entry {
    CachedKey key;
    Clock::time_point loaded;
  };
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace kb::service
