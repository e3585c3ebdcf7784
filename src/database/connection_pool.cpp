// Taking, opening, returning and queueing for connections on one I/O context.
#include "database/connection_pool.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kb::database {

namespace asio = boost::asio;

// A statement waiting for a connection. It lives in the waiting coroutine's
// frame; the timer never expires on its own and is cancelled to wake it.
struct ConnectionPool::Waiter {
  explicit Waiter(ConnectionPool& owner)
      : pool(&owner), timer(owner.io_, asio::steady_timer::time_point::max()) {}
  // A waiting coroutine destroyed mid-wait takes its waiter out of the line here, so the pool is
  // not left pointing into a freed frame. The pool pointer is null when the pool went first.
  ~Waiter() {
    if (linked && pool != nullptr) pool->Unlink(*this);
  }

  // Callers take the waiter out of the line first, through PopFront. Cancelling the timer only
  // queues the coroutine to resume, so a hand-over and a firing watch can both happen before it
  // runs.
  void Wake() {
    linked = false;
    timer.cancel();
  }

  ConnectionPool* pool;
  asio::steady_timer timer;
  std::unique_ptr<PgConnection> connection;  // handed over by Release
  std::shared_ptr<Pipeline> place;           // a place reserved on it by Progressed
  bool pipelined = false;                    // in Join: a place or a connection serves it
  bool may_open = false;                     // handed the place of a closed connection
  bool linked = false;
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
};

// A search waiting for room on a lane pipeline; woken like a Waiter.
struct ConnectionPool::LaneWaiter {
  explicit LaneWaiter(asio::io_context& io) : timer(io, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  std::shared_ptr<Pipeline> place;  // reserved for it by OfferLane
  bool woken = false;
};

ConnectionPool::ConnectionPool(asio::io_context& io, const ConnectParams& params, std::size_t bound,
                               std::size_t depth)
    : io_(io), params_(params), bound_(bound), depth_(std::max<std::size_t>(1, depth)) {}

// Waiters still in line are only detached, not woken, so that their own destructors do not reach
// back into a pool that is gone.
ConnectionPool::~ConnectionPool() {
  for (Waiter* waiter = head_; waiter != nullptr; waiter = waiter->next) {
    waiter->linked = false;
    waiter->pool = nullptr;
  }
}

PoolStats ConnectionPool::Stats() const {
  PoolStats stats;
  stats.idle = idle_.size();
  // Connections under a pipeline, lanes included, count as busy, since open_ drops only when a
  // place is given up or the pool closes.
  stats.busy = open_ - idle_.size();  // in use or being opened
  for (const Waiter* waiter = head_; waiter != nullptr; waiter = waiter->next) ++stats.waiting;
  stats.bound = bound_;
  for (const auto& pipeline : pipelines_) stats.pipelined += pipeline->Load();
  return stats;
}

void ConnectionPool::Enqueue(Waiter& waiter) {
  waiter.prev = tail_;
  waiter.next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = &waiter;
  } else {
    head_ = &waiter;
  }
  tail_ = &waiter;
  waiter.linked = true;
}

void ConnectionPool::Unlink(Waiter& waiter) {
  if (waiter.prev != nullptr) {
    waiter.prev->next = waiter.next;
  } else {
    head_ = waiter.next;
  }
  if (waiter.next != nullptr) {
    waiter.next->prev = waiter.prev;
  } else {
    tail_ = waiter.prev;
  }
  waiter.prev = waiter.next = nullptr;
  waiter.linked = false;
}

ConnectionPool::Waiter* ConnectionPool::PopFront() {
  Waiter* waiter = head_;
  if (waiter != nullptr) Unlink(*waiter);
  return waiter;
}

// A place is a unit of open_. Handing it to a waiter leaves the count alone: at a bound of 4 with
// one connection gone, open_ stays 4 while the waiter opens a replacement, and falls to 3 only if
// nobody waits.
void ConnectionPool::GiveUpPlace() {
  if (Waiter* waiter = PopFront()) {
    waiter->may_open = true;
    waiter->Wake();
    return;
  }
  --open_;
}

// Takes the most recently returned connection first. A dead one is destroyed before its place is
// given up, so the replacement is not opened while the old one still counts against the bound.
std::unique_ptr<PgConnection> ConnectionPool::TakeIdle() {
  while (!idle_.empty()) {
    std::unique_ptr<PgConnection> connection = std::move(idle_.back());
    idle_.pop_back();
    if (connection->StillAlive()) return connection;
    connection.reset();
    GiveUpPlace();
  }
  return nullptr;
}

asio::awaitable<Result<ConnectionPool::Handed>> ConnectionPool::WaitInLine(CancelWatch& watch,
                                                                           bool pipelined) {
  Waiter waiter(*this);
  waiter.pipelined = pipelined;
  Enqueue(waiter);
  watch.Arm(waiter.timer);
  co_await waiter.timer.async_wait(asio::as_tuple(asio::use_awaitable));
  watch.Disarm();
  // Still linked means nobody called Wake, so nothing was handed over either.
  if (waiter.linked) Unlink(waiter);
  if (watch.Canceled()) {
    // Whatever was handed over goes back, so no place is lost.
    if (waiter.place) {
      waiter.place->Unreserve();
    } else if (waiter.connection) {
      Release(std::move(waiter.connection));
    } else if (waiter.may_open) {
      GiveUpPlace();
    }
    co_return Fail(Error::Canceled());
  }
  // A result with all three parts empty tells the caller that Close woke it, and the caller then
  // loops to find closed_ set.
  co_return Handed{std::move(waiter.connection), std::move(waiter.place), waiter.may_open};
}

// The caller must already have the place counted in open_, by raising it or by being handed
// may_open. On failure the place is gone, so the caller must not give it up again.
asio::awaitable<Result<std::unique_ptr<PgConnection>>> ConnectionPool::OpenInPlace(
    CancelWatch& watch, asio::thread_pool& blocking) {
  auto connection = std::make_unique<PgConnection>(io_);
  auto opened = co_await connection->Open(params_, watch, blocking);
  if (!opened) {
    connection.reset();
    GiveUpPlace();
    co_return std::unexpected(std::move(opened.error()));
  }
  co_return connection;
}

asio::awaitable<Result<ConnectionPool::Lease>> ConnectionPool::Acquire(
    CancelWatch& watch, asio::thread_pool& blocking) {
  // Checked afresh on each round, because the pool may close while the request waits.
  for (;;) {
    if (closed_) co_return Fail(kClosedMessage);
    if (auto connection = TakeIdle()) co_return Lease{std::move(connection), false};

    if (open_ < bound_) {
      // Counted before the opening suspends, so other requests on this thread see the place as
      // taken. With a bound of 2 and one open, the first request raises open_ to 2 and a second
      // one queues.
      ++open_;
    } else {
      auto handed = co_await WaitInLine(watch, false);
      if (!handed) co_return std::unexpected(std::move(handed.error()));
      if (handed->connection) co_return Lease{std::move(handed->connection), false};
      if (!handed->may_open) continue;  // the pool was closed
    }

    // This request holds a place under the bound: open a connection in it.
    auto connection = co_await OpenInPlace(watch, blocking);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    co_return Lease{std::move(*connection), true};
  }
}

std::shared_ptr<Pipeline> ConnectionPool::StartPipeline(std::unique_ptr<PgConnection> connection) {
  auto pipeline = std::make_shared<Pipeline>(*this, io_, std::move(connection));
  // Reserved before Progressed offers the remaining room to the line, so waiters cannot take the
  // caller's own place.
  pipeline->Reserve();
  pipelines_.push_back(pipeline);
  // Statements waiting behind the caller may share the new pipeline too.
  Progressed(*pipeline);
  return pipeline;
}

std::shared_ptr<Pipeline> ConnectionPool::Batching(bool in_lane) const {
  const auto now = Pipeline::Clock::now();
  for (const auto& pipeline : pipelines_) {
    if (pipeline->InLane() == in_lane && pipeline->Batching() && pipeline->Accepts(depth_, now))
      return pipeline;
  }
  return nullptr;
}

std::shared_ptr<Pipeline> ConnectionPool::Roomiest(bool in_lane) const {
  const auto now = Pipeline::Clock::now();
  std::shared_ptr<Pipeline> best;
  for (const auto& pipeline : pipelines_) {
    if (pipeline->InLane() != in_lane || !pipeline->Accepts(depth_, now)) continue;
    // The strict comparison keeps the earliest of equals: loads of 3, 1 and 1 pick the second
    // pipeline.
    if (best == nullptr || pipeline->Load() < best->Load()) best = pipeline;
  }
  return best;
}

asio::awaitable<Result<ConnectionPool::Place>> ConnectionPool::Join(CancelWatch& watch,
                                                                    asio::thread_pool& blocking) {
  for (;;) {
    if (closed_) co_return Fail(kClosedMessage);
    // The shortcuts are open only while the line is empty; otherwise a newcomer goes to its end,
    // even if a pipeline has room.
    if (head_ == nullptr) {
      if (auto pipeline = Batching(false)) {
        pipeline->Reserve();
        co_return Place{std::move(pipeline)};
      }
      if (auto connection = TakeIdle()) co_return Place{StartPipeline(std::move(connection))};
      if (auto pipeline = Roomiest(false)) {
        pipeline->Reserve();
        // This statement does not wait for the spare; a later Join finds it idle, or a waiter
        // receives it through Release.
        OpenSpare(blocking);
        co_return Place{std::move(pipeline)};
      }
    }

    if (open_ < bound_ && head_ == nullptr) {
      ++open_;
    } else {
      auto handed = co_await WaitInLine(watch, true);
      if (!handed) co_return std::unexpected(std::move(handed.error()));
      if (handed->place) co_return Place{std::move(handed->place)};
      if (handed->connection) co_return Place{StartPipeline(std::move(handed->connection))};
      if (!handed->may_open) continue;  // the pool was closed
    }

    auto connection = co_await OpenInPlace(watch, blocking);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    co_return Place{StartPipeline(std::move(*connection)), true};
  }
}

// Never waits: null leaves the caller to start a lane or call WaitForLane.
std::shared_ptr<Pipeline> ConnectionPool::JoinLane() {
  if (closed_) return nullptr;
  auto pipeline = Batching(true);
  if (pipeline == nullptr) pipeline = Roomiest(true);
  if (pipeline != nullptr) pipeline->Reserve();
  return pipeline;
}

// Lanes still being started count, so searches can wait for one whose connection is not open yet.
bool ConnectionPool::HasLane() const {
  return lanes_starting_ > 0 || lanes_ > 0;
}

// If this was the last lane, running or starting, the waiting searches are woken empty-handed;
// otherwise they stay queued.
void ConnectionPool::AbandonLane() {
  --lanes_starting_;
  OfferLane(nullptr);
}

// Must follow a BeginLane, whose count it moves from starting to running.
std::shared_ptr<Pipeline> ConnectionPool::StartLane(std::unique_ptr<PgConnection> connection) {
  --lanes_starting_;
  ++lanes_;
  auto pipeline = std::make_shared<Pipeline>(*this, io_, std::move(connection), true);
  pipeline->Reserve();
  pipelines_.push_back(pipeline);
  // Searches waiting for a lane may share the new one too.
  OfferLane(pipeline.get());
  return pipeline;
}

// A null pipeline means no new room, only a check whether a lane is left to wait for.
void ConnectionPool::OfferLane(Pipeline* pipeline) {
  if (!HasLane() || closed_) {
    for (auto& waiter : lane_waiters_) {
      waiter->woken = true;
      waiter->timer.cancel();
    }
    lane_waiters_.clear();
    return;
  }
  if (pipeline == nullptr) return;
  const auto now = Pipeline::Clock::now();
  while (!lane_waiters_.empty() && pipeline->Accepts(depth_, now)) {
    auto waiter = std::move(lane_waiters_.front());
    lane_waiters_.pop_front();
    pipeline->Reserve();
    waiter->place = pipeline->shared_from_this();
    waiter->woken = true;
    waiter->timer.cancel();
  }
}

asio::awaitable<Result<std::shared_ptr<Pipeline>>> ConnectionPool::WaitForLane(
    CancelWatch& watch) {
  auto waiter = std::make_shared<LaneWaiter>(io_);
  lane_waiters_.push_back(waiter);
  watch.Arm(waiter->timer);
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  watch.Disarm();
  // A woken waiter has already left the queue; only one ended by its watch is still there.
  if (!waiter->woken) std::erase(lane_waiters_, waiter);
  if (watch.Canceled()) {
    // A place handed over just before the cancellation was noticed goes back to the pipeline.
    if (waiter->place) waiter->place->Unreserve();
    co_return Fail(Error::Canceled());
  }
  co_return std::move(waiter->place);
}

void ConnectionPool::OpenSpare(asio::thread_pool& blocking) {
  if (opening_spare_ || closed_ || open_ >= bound_) return;
  ++open_;
  // Set before the coroutine starts, so further Joins do not begin a second spare meanwhile.
  opening_spare_ = true;
  asio::co_spawn(io_, OpenInBackground(&blocking), asio::detached);
}

asio::awaitable<void> ConnectionPool::OpenInBackground(asio::thread_pool* blocking) {
  CancelWatch watch(spare_signal_.slot());
  auto connection = co_await OpenInPlace(watch, *blocking);
  opening_spare_ = false;
  // After a failure nothing is left to do, as OpenInPlace gave the place up. If the pool closed
  // meanwhile, Release closes the connection.
  if (connection) Release(std::move(*connection));
}

void ConnectionPool::Progressed(Pipeline& pipeline) {
  if (pipeline.InLane()) return OfferLane(&pipeline);
  if (closed_) return;
  const auto now = Pipeline::Clock::now();
  // Stops at the first waiter that needs a whole connection instead of skipping it. With Join,
  // Acquire, Join in line, only the first gets a place here.
  while (head_ != nullptr && head_->pipelined && pipeline.Accepts(depth_, now)) {
    Waiter* waiter = PopFront();
    pipeline.Reserve();
    waiter->place = pipeline.shared_from_this();
    waiter->Wake();
  }
}

// The connection is back in the pool before the lane callback gives up the searches' place. The
// shared pointer taken by value keeps the pipeline alive after it is erased from the list.
void ConnectionPool::Drained(std::shared_ptr<Pipeline> pipeline) {
  std::erase(pipelines_, pipeline);
  if (pipeline->InLane()) --lanes_;
  if (auto connection = pipeline->TakeConnection()) Release(std::move(connection));
  if (pipeline->InLane()) {
    if (lane_drained_) lane_drained_();
    OfferLane(nullptr);
  }
}

void ConnectionPool::Release(std::unique_ptr<PgConnection> connection) {
  if (closed_ || !connection->Reusable()) {
    connection.reset();
    GiveUpPlace();
    return;
  }
  // Passed straight to the first waiter, without going through idle_ where a newcomer could take
  // it first.
  if (Waiter* waiter = PopFront()) {
    waiter->connection = std::move(connection);
    waiter->Wake();
    return;
  }
  idle_.push_back(std::move(connection));
}

void ConnectionPool::Close() {
  // Set first, so woken waiters fail on their next look and connections still in use are closed
  // when released.
  closed_ = true;
  if (opening_spare_) spare_signal_.emit(asio::cancellation_type::terminal);
  // Busy connections stay counted until they come back: with 5 open and 2 idle, 3 remain.
  open_ -= idle_.size();
  idle_.clear();
  while (Waiter* waiter = PopFront()) waiter->Wake();
  OfferLane(nullptr);
}

}  // namespace kb::database
