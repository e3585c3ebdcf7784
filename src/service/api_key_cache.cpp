// The recent API keys.
#include "service/api_key_cache.hpp"

#include <algorithm>
#include <vector>

namespace kb::service {

// Looks up cached keys by digest in a map that one mutex guards. Find erases an entry that has
// reached kLifetime and reports a miss, after which a Put with a new time makes it fresh again.
std::optional<CachedKey> ApiKeyCache::Find(std::string_view digest, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(std::string(digest));
  if (entry == entries_.end()) return std::nullopt;
  if (now - entry->second.loaded >= kLifetime) {
    entries_.erase(entry);
    return std::nullopt;
  }
  return entry->second.key;
}

void ApiKeyCache::Put(std::string digest, CachedKey key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= capacity_ && !entries_.contains(digest)) {
    // The older half goes: what is left was loaded later than all of it.
    std::vector<Clock::time_point> loaded;
    loaded.reserve(entries_.size());
    for (const auto& [_, e] : entries_) loaded.push_back(e.loaded);
    auto middle = loaded.begin() + static_cast<std::ptrdiff_t>(loaded.size() / 2);
    std::nth_element(loaded.begin(), middle, loaded.end());
    const Clock::time_point cut = *middle;
    // With load times 1, 2, 3 and 4 the cut is 3, so only 4 stays. Entries that share the cut's
    // time go as well, so equal times can empty the map.
    std::erase_if(entries_, [&](const auto& e) { return e.second.loaded <= cut; });
  }
  entries_.insert_or_assign(std::move(digest), Entry{std::move(key), now});
}

std::size_t ApiKeyCache::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace kb::service
