// One client connection: the coroutine that reads a request, handles it while
// watching for the client going away, writes the answer, and loops, under the
// engine's time-outs and the shutdown signal of its session group.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/engine_core.hpp"
#include "http/session_group.hpp"

namespace kb::http {

// Serves the connection until the client closes it, a time-out passes, an
// answer ends it, or shutdown does. Runs on the socket's own io_context; core
// and group outlive it.
boost::asio::awaitable<void> Serve(boost::asio::ip::tcp::socket socket, const EngineCore& core,
                                   SessionGroup& group);

}  // namespace kb::http
