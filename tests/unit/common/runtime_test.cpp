// The I/O contexts and the blocking pool of the runtime.
#include "common/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

namespace kb {
namespace {

namespace asio = boost::asio;

TEST(Runtime, DefaultsToAtLeastOneIoContext) {
  Runtime runtime;
  EXPECT_GE(runtime.IoCount(), 1u);
}

TEST(Runtime, NextIoGoesRoundTheContexts) {
  Runtime runtime(3, 2);
  for (std::size_t round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(&runtime.NextIo(), &runtime.Io(i));
  }
}

TEST(Runtime, IndexOfFindsTheContextBehindAnExecutor) {
  Runtime runtime(3, 2);
  asio::io_context foreign;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(runtime.IndexOf(runtime.Io(i).get_executor()), i);
    EXPECT_EQ(runtime.IndexOf(asio::make_strand(runtime.Io(i))), i);
  }
  EXPECT_EQ(runtime.IndexOf(foreign.get_executor()), runtime.IoCount());
  EXPECT_EQ(runtime.IndexOf(asio::any_io_executor()), runtime.IoCount());
}

TEST(Runtime, OffloadBlockingRunsAwayAndResumesOnTheCaller) {
  Runtime runtime(2, 2);
  runtime.Start();
  auto check = [&runtime]() -> asio::awaitable<bool> {
    const auto caller = std::this_thread::get_id();
    const auto worker =
        co_await OffloadBlocking(runtime.Blocking(), [] { return std::this_thread::get_id(); });
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const std::size_t index = runtime.IndexOf(executor);
    co_return worker != caller&& std::this_thread::get_id() == caller&& index == 1;
  };
  std::future<bool> done = asio::co_spawn(runtime.Io(1), check(), asio::use_future);
  EXPECT_TRUE(done.get());
  runtime.Release();
  runtime.Join();
}

// An idle thread keeps running until Release(), so work handed to it later
// still runs; after Release() each thread returns once its last work is done,
// and that work is finished, never abandoned.
TEST(Runtime, ThreadsEndByThemselvesOnceReleasedAndTheirWorkIsDone) {
  Runtime runtime(2, 1);
  runtime.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::atomic<int> finished{0};
  auto late = [&finished]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    ++finished;
  };
  for (std::size_t i = 0; i < runtime.IoCount(); ++i) {
    asio::co_spawn(runtime.Io(i), late(), asio::detached);
  }
  runtime.Release();
  runtime.Join();
  EXPECT_EQ(finished.load(), 2);
  for (std::size_t i = 0; i < runtime.IoCount(); ++i) EXPECT_TRUE(runtime.Io(i).stopped());
}

}  // namespace
}  // namespace kb
