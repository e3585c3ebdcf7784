// Request accessors and the per-request value store.
#include "http/request.hpp"

#include <strings.h>

#include "http/query.hpp"

namespace kb::http {

// Replaces the value of a key already present, so a key occurs at most once. The key is stored as
// a view, so its text must outlive the entry.
void Values::Set(std::string_view key, Value value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(key, std::move(value));
}

// The pointer refers into the vector: a later Set that adds a key may move the entries and leave
// it dangling.
const Values::Value* Values::Find(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<std::string_view> Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers_) {
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

std::string_view Request::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

// Parses on the first call and keeps the result until RequestAccess::Reset. That first call writes
// to a const object, so threads sharing a request would need to synchronise it.
const std::vector<QueryPair>& Request::Query() const {
  if (!query_) query_ = ParseQuery(raw_query_);
  return *query_;
}

std::optional<std::string_view> Request::QueryFirst(std::string_view key) const {
  for (const auto& pair : Query()) {
    if (pair.key == key) return std::string_view(pair.value);
  }
  return std::nullopt;
}

}  // namespace kb::http
