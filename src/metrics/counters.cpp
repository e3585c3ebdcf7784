// Thread shards and the summing read.
#include "metrics/counters.hpp"

#include <algorithm>

namespace kb::metrics {

namespace {
// Threads draw shard numbers from this counter in turn, and a read adds up one cell per shard.
std::atomic<std::size_t> next_shard{0};
}  // namespace

std::size_t ThreadShard() {
  thread_local const std::size_t shard =
      next_shard.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

// Lines per shard round up: size 9 gives (9 + 7) / 8 = 2, and size 0 still gets one.
CounterBlock::CounterBlock(std::size_t size)
    : size_(size),
      stride_(std::max<std::size_t>(1, (size + kPerLine - 1) / kPerLine)),
      lines_(new Line[stride_ * kShards]) {}

// Not a snapshot: adds made during the loop may be missed.
std::int64_t CounterBlock::Value(std::size_t index) const {
  std::int64_t sum = 0;
  for (std::size_t shard = 0; shard < kShards; ++shard) {
    sum += Cell(shard, index).load(std::memory_order_relaxed);
  }
  return sum;
}

}  // namespace kb::metrics
