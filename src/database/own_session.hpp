// A session on a connection of its own, apart from the pools, for a
// background task whose statements must neither wait behind the requests'
// work when the pools are full nor take a place there (the change feed's
// poller, which runs a statement every tenth of a second while streams are
// open). One connection at depth 1 on the first I/O context, opened on first
// use and again after it broke, with the pooled connections' statement
// limits; it is not counted in DB_MAX_CONNS. A statement that never left on
// a connection found dead is tried once more on a new one.
#pragma once

#include <memory>

#include "common/runtime.hpp"
#include "config/config.hpp"
#include "database/handle.hpp"

namespace kb::database {

std::shared_ptr<Session> NewOwnSession(Runtime& runtime, const config::DatabaseConfig& config);

}  // namespace kb::database
