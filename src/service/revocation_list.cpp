// The in-memory revocations.
#include "service/revocation_list.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kb::service {

// Keeps one cut-off instant per subject in a hash map, behind a mutex that readers share and
// writers hold alone. Revoke can only raise a subject's cut-off, Revoked compares an issue time
// with it, and Prune erases the entries whose cut-off is old enough.
std::size_t RevocationList::UuidHash::operator()(const Uuid& id) const noexcept {
  // Identifiers are random: their first bytes spread well as they are.
  std::size_t hash = 0;
  std::memcpy(&hash, id.bytes().data(), sizeof hash);
  return hash;
}

void RevocationList::Revoke(const Uuid& subject, std::int64_t validAfterMicros) {
  std::unique_lock lock(mutex_);
  auto [entry, inserted] = validAfter_.try_emplace(subject, validAfterMicros);
  // Keeps the later instant, so calls may arrive in any order: with 500 stored, revoking at 300
  // leaves 500, and revoking at 700 makes it 700.
  if (!inserted) entry->second = std::max(entry->second, validAfterMicros);
}

bool RevocationList::Revoked(const Uuid& subject, std::int64_t issuedMicros) const {
  std::shared_lock lock(mutex_);
  if (validAfter_.empty()) return false;
  const auto entry = validAfter_.find(subject);
  // The bound is inclusive: with a cut-off of 500, a credential issued at 500 is void and one
  // issued at 501 is not. A subject without an entry has nothing void.
  return entry != validAfter_.end() && issuedMicros <= entry->second;
}

bool RevocationList::Known(const Uuid& subject) const {
  std::shared_lock lock(mutex_);
  return validAfter_.contains(subject);
}

void RevocationList::Prune(std::int64_t olderThanMicros) {
  std::unique_lock lock(mutex_);
  std::erase_if(validAfter_, [&](const auto& entry) { return entry.second <= olderThanMicros; });
}

std::size_t RevocationList::Size() const {
  std::shared_lock lock(mutex_);
  return validAfter_.size();
}

}  // namespace kb::service
