// The revocations an instance knows of, in memory: for each user (or API
// key) whose credentials were revoked, the instant up to which they are
// void. Filled by this instance's own revocations at once and by the poll of
// everybody's; read on every request without a database round trip. Entries
// older than a token can live are dropped, so its size is bounded by the
// revocations of one token lifetime.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

#include "common/uuid.hpp"

namespace kb::service {

class RevocationList {
 public:
  // Credentials of subject issued up to validAfterMicros are void; a later
  // instant already known stays.
  void Revoke(const Uuid& subject, std::int64_t validAfterMicros);
  // Whether a credential of subject issued at issuedMicros is void.
  bool Revoked(const Uuid& subject, std::int64_t issuedMicros) const;
  // Whether anything of subject was revoked at all (a deleted API key).
  bool Known(const Uuid& subject) const;
  // Drops the entries up to olderThanMicros.
  void Prune(std::int64_t olderThanMicros);
  std::size_t Size() const;

 private:
  struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept;
  };
  mutable std::shared_mutex mutex_;
  std::unordered_map<Uuid, std::int64_t, UuidHash> validAfter_;
};

}  // namespace kb::service
