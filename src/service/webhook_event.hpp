// The JSON of one ledger event as webhooks receive it.
#pragma once

#include <string>
#include <string_view>

#include "models/stock_movement.hpp"

namespace kb::service {

// The history entry's JSON form with "position" (the entry's "<xact>-<id>")
// as its last member.
std::string EventJson(const models::StockMovement& movement, std::string_view position);

}  // namespace kb::service
