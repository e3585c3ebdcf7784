// The process's I/O threads and the blocking pool.
#include "common/runtime.hpp"

#include <sched.h>

#include <algorithm>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace kb {

namespace {

// The cores this process may run on: its CPU affinity (as taskset or a
// container's cpuset set it), else what the machine reports.
std::size_t Cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(std::size_t io_threads, std::size_t blocking_threads)
    : blocking_(blocking_threads != 0 ? blocking_threads : std::max<std::size_t>(2, Cores())) {
  const std::size_t count = io_threads != 0 ? io_threads : Cores();
  contexts_.reserve(count);
  guards_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Each context is run by exactly one thread.
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    guards_.push_back(boost::asio::make_work_guard(*contexts_.back()));
  }
}

Runtime::~Runtime() {
  Release();
  Join();
  blocking_.stop();
  blocking_.join();
}

boost::asio::io_context& Runtime::NextIo() {
  return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

std::size_t Runtime::IndexOf(const boost::asio::any_io_executor& executor) const {
  if (!executor) return contexts_.size();
  // Asking for the execution context also sees through strands and other
  // adapters wrapped around an io_context's executor.
  const boost::asio::execution_context* context =
      &boost::asio::query(executor, boost::asio::execution::context);
  for (std::size_t i = 0; i < contexts_.size(); ++i) {
    if (static_cast<const boost::asio::execution_context*>(contexts_[i].get()) == context) return i;
  }
  return contexts_.size();
}

void Runtime::Start() {
  if (!threads_.empty()) return;
  threads_.reserve(contexts_.size());
  for (auto& context : contexts_) {
    threads_.emplace_back([ctx = context.get()] { ctx->run(); });
  }
}

void Runtime::Release() {
  for (auto& guard : guards_) guard.reset();
}

void Runtime::Join() {
  for (auto& thread : threads_) {
    if (!thread.joinable()) continue;
    // An I/O thread that ends the runtime cannot wait for itself.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

}  // namespace kb
