// The orders and keyset conditions of the lists read in parts.
#include "repository/list_parts.hpp"

namespace kb::repository {

std::string ByNameOrder(int limit) {
  return " ORDER BY left(name, 512), name, id LIMIT $" + std::to_string(limit);
}

// The first condition repeats the row comparison's first column alone so
// that it bounds the index scan; the row comparison then places the key.
std::string AfterName(int key) {
  const std::string name = "$" + std::to_string(key);
  const std::string id = "$" + std::to_string(key + 1) + "::uuid";
  return " AND left(name, 512) >= left(" + name +
         "::text, 512) AND (left(name, 512), name, id) > (left(" + name + "::text, 512), " + name +
         "::text, " + id + ")";
}

std::string NewestFirstOrder(int limit) {
  return " ORDER BY created_at DESC, id DESC LIMIT $" + std::to_string(limit);
}

std::string BeforePlacement(int key) {
  return " AND (created_at, id) < ($" + std::to_string(key) + "::timestamptz, $" +
         std::to_string(key + 1) + "::uuid)";
}

}  // namespace kb::repository
