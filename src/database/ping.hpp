// The start-up check: one blocking connection and an empty statement.
#pragma once

#include "common/error.hpp"
#include "database/connect_params.hpp"

namespace kb::database {

// Errors carry libpq's message.
Result<void> Ping(const ConnectParams& params);

}  // namespace kb::database
