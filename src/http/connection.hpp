// One client connection: its socket, its reused buffers and request records,
// and the coroutine that reads, dispatches and answers requests in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/engine_core.hpp"
#include "http/message_parser.hpp"

namespace kb::http {

struct Connection;

// The connections of one I/O thread; touched only on that thread.
struct ConnectionShard {
  std::unordered_set<Connection*> live;
  bool stopping = false;
};

struct Connection {
  Connection(boost::asio::ip::tcp::socket s, ConnectionShard& owner)
      : socket(std::move(s)), shard(owner) {}

  boost::asio::ip::tcp::socket socket;
  ConnectionShard& shard;
  std::string peer;
  boost::beast::flat_buffer buffer;
  ParsedMessage message;
  std::string path;  // decoded path of the current request
  std::string head;  // response header block
  Request request;
  Response response;
  boost::asio::cancellation_signal cancel;
  std::uint64_t watch_generation = 0;
  std::uint64_t request_generation = 0;
  bool in_handler = false;
  bool watching = false;
  bool busy = false;  // between the first byte of a request and its answer
};

// Serves the connection until the client closes it or an answer ends it.
// Runs on the connection's own io_context.
boost::asio::awaitable<void> Serve(std::shared_ptr<Connection> connection,
                                   const EngineCore& core);

}  // namespace kb::http
