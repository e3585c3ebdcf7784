// Runs one coroutine to its end on an I/O context of its own, for unit tests
// that call the asynchronous layers directly.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <utility>

namespace kb::testing {

template <class T>
T Await(boost::asio::awaitable<T> call) {
  boost::asio::io_context io;
  std::future<T> done = boost::asio::co_spawn(io, std::move(call), boost::asio::use_future);
  io.run();
  return done.get();
}

}  // namespace kb::testing
