// The templates every organization has: fixed ids, fixed contents, listed
// before the organization's own. They live here rather than in the
// database, so that a release can change them without a migration and
// their ids are the same on every installation.
#pragma once

#include <optional>
#include <span>

#include "common/uuid.hpp"
#include "models/records.hpp"

namespace kb::service {

// In the order they are listed; each with its location count.
std::span<const models::LocationTemplate> BuiltInTemplates();

// The built-in template with this id, if it is one.
const models::LocationTemplate* FindBuiltInTemplate(const Uuid& id);

}  // namespace kb::service
