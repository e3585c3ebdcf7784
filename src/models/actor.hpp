// The acting user of a change: who the ledger names for it. Handlers fill it
// from the caller's token claims; services and stores see only this record.
#pragma once

#include <string>

#include "common/uuid.hpp"

namespace kb::models {

struct Actor {
  Uuid UserID;
  std::string Email;
};

}  // namespace kb::models
