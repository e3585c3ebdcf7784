// The process's threads: one io_context per I/O thread (a connection, its
// requests and the database connections it uses all live on one of them, so
// nothing on the hot path needs a lock), and a small pool for blocking work
// (bcrypt, PQcancel, file reads) that must never run on an I/O thread.
//
// The runtime is built before, and destroyed after, everything its threads
// run: each I/O thread runs until Release() and from then on only until its
// context has no work left, so the last connection or statement to end lets
// it return by itself. Nothing is stopped with work still suspended.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kb {

class Runtime {
 public:
  // io_threads == 0 means one per core; blocking_threads == 0 likewise.
  explicit Runtime(std::size_t io_threads = 0, std::size_t blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  std::size_t IoCount() const { return contexts_.size(); }
  boost::asio::io_context& Io(std::size_t index) { return *contexts_[index]; }
  // Round-robin choice of an I/O context for a new connection.
  boost::asio::io_context& NextIo();
  // Which I/O context an executor belongs to, or IoCount() when none.
  std::size_t IndexOf(const boost::asio::any_io_executor& executor) const;

  boost::asio::thread_pool& Blocking() { return blocking_; }

  // Starts the I/O threads. Each runs its context until Release(), and then
  // until the context's work is done.
  void Start();
  // Lets each I/O thread end once its context has no work left.
  void Release();
  // Waits for the I/O threads to end.
  void Join();

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
  boost::asio::thread_pool blocking_;
};

// Runs fn() on the blocking pool and resumes the calling coroutine on its own
// executor with fn's result.
//
// Pass a named closure, never a lambda written inside the co_await
// expression: g++ 12 copies such temporaries bitwise into the coroutine frame
// and destroys them twice, which corrupts any string they capture.
//   auto job = [password = std::string(p)] { return Hash(password); };
//   auto hashed = co_await OffloadBlocking(pool, std::move(job));
template <class F>
auto OffloadBlocking(boost::asio::thread_pool& pool, F fn)
    -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "return a value (for instance bool) from blocking work");
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
      [pool = &pool](auto handler, F fn) {
        // The guard keeps the caller's executor busy while the work is away.
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        boost::asio::post(*pool, [handler = std::move(handler), work = std::move(work),
                                  fn = std::move(fn)]() mutable {
          R result = fn();
          auto executor = work.get_executor();
          boost::asio::dispatch(executor, [handler = std::move(handler), work = std::move(work),
                                           result = std::move(result)]() mutable {
            work.reset();
            std::move(handler)(std::move(result));
          });
        });
      },
      boost::asio::use_awaitable, std::move(fn));
}

}  // namespace kb
