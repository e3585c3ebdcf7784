// The acting user of a change: who the ledger names for it. Handlers fill it
// from the caller's identity; services and stores see only this record. A
// change made with an API key names the key, and no user (a nil UserID, an
// empty Email).
#pragma once

#include <optional>
#include <string>

#include "common/uuid.hpp"

namespace kb::models {

struct Actor {
  Uuid UserID;
  std::string Email;
  std::optional<Uuid> ApiKeyID;
};

}  // namespace kb::models
