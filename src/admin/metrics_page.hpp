// The metrics page: every figure the admin listener exposes, gathered and
// written in the Prometheus text format.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "admin/admin_listener.hpp"

namespace kb::admin {

// Reads the pools on their own threads and /proc on the blocking pool; runs
// on an I/O thread.
boost::asio::awaitable<std::string> RenderMetrics(const Sources& sources);

}  // namespace kb::admin
