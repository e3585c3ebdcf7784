// Counters cheap enough for every request: a block of relaxed atomics per
// thread shard, each shard on cache lines of its own, summed only when read.
// A thread keeps one shard for its life, so on the I/O threads (one per
// core) two threads rarely touch the same line and no lock is ever taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kb::metrics {

// Shards per block; threads beyond it share shards (still correct, the adds
// are atomic).
inline constexpr std::size_t kShards = 16;

// The calling thread's shard, handed out in turn at a thread's first use.
std::size_t ThreadShard();

// size counters, each addable from any thread and read as the sum of shards.
class CounterBlock {
 public:
  explicit CounterBlock(std::size_t size);

  void Add(std::size_t index, std::int64_t n = 1) {
    Cell(ThreadShard(), index).fetch_add(n, std::memory_order_relaxed);
  }
  // The sum over shards; a gauge's adds and subtracts may land on different
  // shards, so the cells are signed and only the sum means anything.
  std::int64_t Value(std::size_t index) const;
  std::size_t Size() const { return size_; }

 private:
  static constexpr std::size_t kPerLine = 8;
  struct alignas(64) Line {
    std::atomic<std::int64_t> cell[kPerLine] = {};
  };
  std::atomic<std::int64_t>& Cell(std::size_t shard, std::size_t index) const {
    return lines_[shard * stride_ + index / kPerLine].cell[index % kPerLine];
  }

  std::size_t size_;
  std::size_t stride_;  // lines per shard
  std::unique_ptr<Line[]> lines_;
};

}  // namespace kb::metrics
