// The I/O contexts and the blocking pool of the runtime.
#include "common/runtime.hpp"

#include <gtest/gtest.h>
#include <sched.h>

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
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kb {
namespace {

namespace asio = boost::asio;

// The cores this process may run on, as the scheduler reports them.
std::size_t AllowedCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&allowed));
}

TEST(Runtime, DefaultsToAtLeastOneIoContext) {
  Runtime runtime;
  EXPECT_GE(runtime.IoCount(), 1u);
}

TEST(Runtime, DefaultsToOneIoContextPerAllowedCore) {
  const std::size_t cores = AllowedCores();
  if (cores == 0) GTEST_SKIP() << "sched_getaffinity failed";
  Runtime runtime;
  EXPECT_EQ(runtime.IoCount(), cores);
  Runtime chosen(3, 1);
  EXPECT_EQ(chosen.IoCount(), 3u);
}

// Waits for a future at most a generous while, so that a fault shows as a
// failure rather than a test that never ends.
template <class T>
bool Arrives(std::future<T>& future) {
  return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

TEST(Runtime, EachContextIsRunByOneThreadOfItsOwn) {
  Runtime runtime(3, 1);
  runtime.Start();
  runtime.Start();  // a second start adds no threads
  std::mutex mutex;
  std::vector<std::set<std::thread::id>> seen(3);
  std::vector<std::future<void>> done;
  for (int round = 0; round < 20; ++round) {
    for (std::size_t i = 0; i < 3; ++i) {
      done.push_back(asio::post(runtime.Io(i), asio::use_future([&mutex, &seen, i] {
                                  std::lock_guard lock(mutex);
                                  seen[i].insert(std::this_thread::get_id());
                                })));
    }
  }
  for (auto& d : done) ASSERT_TRUE(Arrives(d));
  std::set<std::thread::id> all;
  for (const auto& ids : seen) {
    EXPECT_EQ(ids.size(), 1u);
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all.count(std::this_thread::get_id()), 0u);
  runtime.Release();
  runtime.Join();
}

// With nothing to do, released threads return at once: run() ends by itself,
// nothing is stopped.
TEST(Runtime, ReleasedIdleThreadsReturnByThemselves) {
  Runtime runtime(2, 1);
  runtime.Start();
  runtime.Release();
  std::future<void> joined = std::async(std::launch::async, [&runtime] { runtime.Join(); });
  ASSERT_TRUE(Arrives(joined));
  for (std::size_t i = 0; i < runtime.IoCount(); ++i) EXPECT_TRUE(runtime.Io(i).stopped());
}

// Released before it starts, a thread still runs what was handed to it first.
TEST(Runtime, WorkQueuedBeforeAReleasedStartStillRuns) {
  Runtime runtime(1, 1);
  bool ran = false;
  asio::post(runtime.Io(0), [&ran] { ran = true; });
  runtime.Release();
  runtime.Start();
  runtime.Join();
  EXPECT_TRUE(ran);
}

// Work away on the blocking pool keeps its caller's context alive: a released
// thread waits for the coroutine to come back and finish rather than ending
// with it suspended.
TEST(Runtime, OffloadedWorkKeepsAReleasedThreadUntilItsCallerFinishes) {
  Runtime runtime(1, 1);
  runtime.Start();
  std::atomic<bool> finished{false};
  auto caller = [&runtime, &finished]() -> asio::awaitable<void> {
    auto job = [] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return 7;
    };
    const int got = co_await OffloadBlocking(runtime.Blocking(), std::move(job));
    finished = got == 7;
  };
  asio::co_spawn(runtime.Io(0), caller(), asio::detached);
  runtime.Release();
  runtime.Join();
  EXPECT_TRUE(finished.load());
}

// Blocking work runs on the pool's own threads, several at once, and the I/O
// thread goes on serving while it waits: the job below finishes only after the
// I/O thread ran a handler posted to it in the meantime.
TEST(Runtime, BlockingWorkLeavesTheIoThreadFree) {
  Runtime runtime(1, 2);
  runtime.Start();
  std::promise<std::thread::id> ioServed;
  std::shared_future<std::thread::id> served = ioServed.get_future().share();
  auto caller = [&runtime, served, &ioServed]() -> asio::awaitable<bool> {
    const auto ioThread = std::this_thread::get_id();
    asio::post(co_await asio::this_coro::executor,
               [&ioServed] { ioServed.set_value(std::this_thread::get_id()); });
    auto job = [served] {
      const bool in_time = served.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      return in_time ? std::this_thread::get_id() : std::thread::id();
    };
    const std::thread::id worker = co_await OffloadBlocking(runtime.Blocking(), std::move(job));
    co_return worker != std::thread::id() && worker != ioThread&& served.get() == ioThread;
  };
  std::future<bool> done = asio::co_spawn(runtime.Io(0), caller(), asio::use_future);
  ASSERT_TRUE(Arrives(done));
  EXPECT_TRUE(done.get());

  // Two jobs that each wait for the other finish only on two threads at once.
  std::promise<void> first, second;
  std::shared_future<void> firstArrived = first.get_future().share();
  std::shared_future<void> secondArrived = second.get_future().share();
  std::future<bool> a = asio::post(runtime.Blocking(), asio::use_future([&first, secondArrived] {
                                     first.set_value();
                                     return secondArrived.wait_for(std::chrono::seconds(20)) ==
                                            std::future_status::ready;
                                   }));
  std::future<bool> b = asio::post(runtime.Blocking(), asio::use_future([&second, firstArrived] {
                                     second.set_value();
                                     return firstArrived.wait_for(std::chrono::seconds(20)) ==
                                            std::future_status::ready;
                                   }));
  ASSERT_TRUE(Arrives(a) && Arrives(b));
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  runtime.Release();
  runtime.Join();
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
