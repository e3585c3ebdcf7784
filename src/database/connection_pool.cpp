// Choosing, opening, returning and queueing for pooled connections.
#include "database/connection_pool.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kb::database {

namespace asio = boost::asio;

// One pooled connection and what holds it. Lives as long as it is open or
// leased; only the pool's lock guards its fields.
struct ConnectionPool::Member {
  std::shared_ptr<PgConnection> connection;
  std::size_t io = 0;
  std::size_t load = 0;    // places taken
  bool exclusive = false;  // its one place is an exclusive one
  bool opening = true;
  // When a statement here last ended, or the first of a busy spell was taken,
  // or the connection opened (its opening is no stall).
  std::chrono::steady_clock::time_point moved_at{};
};

// A caller waiting for a place. The timer never expires on its own; it is
// cancelled on the caller's thread to wake it. Shared, since the waking post
// may outlive the wait.
struct ConnectionPool::Waiter {
  Waiter(asio::any_io_executor executor, std::size_t caller, std::uint64_t key, bool alone)
      : timer(executor, asio::steady_timer::time_point::max()),
        io(caller),
        tenant(key),
        exclusive(alone) {}
  asio::steady_timer timer;
  std::size_t io;
  std::uint64_t tenant;
  bool exclusive;
  bool woken = false;  // under the lock
  Choice handed;       // empty when woken by Close
};

ConnectionPool::ConnectionPool(Runtime& runtime, const ConnectParams& params,
                               CancelRunner& canceller, Limits limits)
    : runtime_(runtime),
      params_(params),
      canceller_(canceller),
      limits_(limits),
      by_io_(runtime.IoCount()) {}

ConnectionPool::~ConnectionPool() = default;

PoolStats ConnectionPool::Stats() const {
  std::lock_guard lock(mutex_);
  PoolStats stats;
  for (const auto& member : members_) {
    if (member->load == 0 && !member->opening) {
      ++stats.idle;
    } else {
      ++stats.busy;
    }
    if (!member->exclusive) stats.pipelined += member->load;
  }
  stats.waiting = waiters_.size();
  stats.bound = limits_.bound;
  return stats;
}

bool ConnectionPool::Alone(bool exclusive) const { return exclusive || limits_.depth == 1; }

bool ConnectionPool::AtTenantBound(std::uint64_t tenant, bool exclusive) const {
  if (tenant == 0 || !Alone(exclusive)) return false;
  const auto held = tenant_held_.find(tenant);
  return held != tenant_held_.end() && held->second >= limits_.tenant_bound;
}

void ConnectionPool::Take(Member& member, std::uint64_t tenant, bool exclusive) {
  if (member.load == 0) member.moved_at = std::chrono::steady_clock::now();
  ++member.load;
  member.exclusive = exclusive;
  if (tenant == 0 || !Alone(exclusive)) return;
  ++tenant_held_[tenant];
}

void ConnectionPool::Untake(Member& member, std::uint64_t tenant, bool exclusive) {
  --member.load;
  member.moved_at = std::chrono::steady_clock::now();
  if (exclusive) member.exclusive = false;
  if (tenant == 0 || !Alone(exclusive)) return;
  auto held = tenant_held_.find(tenant);
  if (held != tenant_held_.end() && --held->second == 0) tenant_held_.erase(held);
}

ConnectionPool::Member& ConnectionPool::AddOpening(std::size_t io, std::uint64_t tenant,
                                                   bool exclusive) {
  auto member = std::make_unique<Member>();
  member->connection = std::make_shared<PgConnection>(runtime_.Io(io), canceller_);
  member->io = io;
  Member& added = *member;
  by_io_[io].push_back(&added);
  members_.push_back(std::move(member));
  Take(added, tenant, exclusive);
  return added;
}

ConnectionPool::Choice ConnectionPool::Choose(std::size_t io, std::uint64_t tenant, bool exclusive,
                                              bool read_batching) {
  if (closed_ || AtTenantBound(tenant, exclusive)) return {};
  const auto stalled_before = std::chrono::steady_clock::now() - limits_.stall;
  // The least loaded connection of `connections` with room for this place.
  auto roomiest = [&](const std::vector<Member*>& connections) -> Member* {
    Member* best = nullptr;
    for (Member* member : connections) {
      if (member->opening || member->exclusive || member->connection->Failed()) continue;
      if (exclusive ? member->load != 0 : member->load >= limits_.depth) continue;
      if (member->load > 0 && member->moved_at < stalled_before) continue;
      // Statements sent in one turn of this thread leave together on one
      // connection: the server wakes once for them.
      if (read_batching && !exclusive && member->load > 0 && member->connection->Batching()) {
        return member;
      }
      if (best == nullptr || member->load < best->load) best = member;
    }
    return best;
  };
  // A connection of this thread holding this turn's statements, else an idle
  // one of this thread, else a new one here, else room on a busy one, of
  // this thread first. Only the caller's own thread batches (`read_batching`
  // is false for the others).
  Member* chosen = roomiest(by_io_[io]);
  if ((chosen == nullptr || chosen->load > 0) && members_.size() < limits_.bound) {
    const bool joins_batch = chosen != nullptr && read_batching && chosen->connection->Batching();
    if (!joins_batch) return {&AddOpening(io, tenant, exclusive), true};
  }
  read_batching = false;
  for (std::size_t other = 0; chosen == nullptr && other < by_io_.size(); ++other) {
    if (other != io) chosen = roomiest(by_io_[other]);
  }
  if (chosen == nullptr) return {};
  Take(*chosen, tenant, exclusive);
  return {chosen};
}

std::vector<std::shared_ptr<ConnectionPool::Waiter>> ConnectionPool::ServeLocked() {
  std::vector<std::shared_ptr<Waiter>> woken;
  // Once a waiter not held back by its tenant's bound finds nothing, no later
  // one of its kind can: an exclusive place needs more than a shared one.
  bool shared_full = false;
  bool exclusive_full = false;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    Waiter& waiter = **it;
    if (!closed_ && (waiter.exclusive ? exclusive_full : shared_full)) {
      ++it;
      continue;
    }
    Choice choice = Choose(waiter.io, waiter.tenant, waiter.exclusive, false);
    if (choice.member == nullptr && !closed_) {
      if (!AtTenantBound(waiter.tenant, waiter.exclusive)) {
        exclusive_full = true;
        if (!waiter.exclusive) shared_full = true;
      }
      ++it;
      continue;
    }
    waiter.handed = choice;
    waiter.woken = true;
    woken.push_back(std::move(*it));
    it = waiters_.erase(it);
  }
  return woken;
}

void ConnectionPool::Wake(std::vector<std::shared_ptr<Waiter>> woken) {
  for (auto& waiter : woken) {
    asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
  }
}

void ConnectionPool::DropLocked(Member& member) {
  auto found = std::find_if(members_.begin(), members_.end(),
                            [&member](const auto& candidate) { return candidate.get() == &member; });
  if (found == members_.end()) return;
  std::erase(by_io_[member.io], &member);
  std::unique_ptr<Member> dropped = std::move(*found);
  members_.erase(found);
  // Shut and freed on its own thread, where everything of it runs.
  asio::io_context& io = dropped->connection->Io();
  asio::post(io, [connection = std::move(dropped->connection)] { connection->Shut(); });
}

asio::awaitable<Result<ConnectionPool::Lease>> ConnectionPool::OpenMember(Member& member,
                                                                          std::uint64_t tenant,
                                                                          bool exclusive,
                                                                          CancelWatch& watch) {
  PgConnection* connection = member.connection.get();
  auto opened = co_await connection->Open(params_, watch, runtime_.Blocking());
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    member.opening = false;
    member.moved_at = std::chrono::steady_clock::now();
    if (!opened) {
      Untake(member, tenant, exclusive);
      DropLocked(member);
    }
    // Waiters may share the new connection, or try a connection of their own.
    woken = ServeLocked();
  }
  Wake(std::move(woken));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return Lease{connection, &member, member.io, tenant, exclusive, true};
}

asio::awaitable<Result<ConnectionPool::Lease>> ConnectionPool::Acquire(std::size_t caller,
                                                                       std::uint64_t tenant,
                                                                       bool exclusive,
                                                                       CancelWatch& watch) {
  std::shared_ptr<Waiter> waiter;
  Choice choice;
  std::vector<std::shared_ptr<Waiter>> served;
  {
    std::lock_guard lock(mutex_);
    if (closed_) co_return Fail(kClosedMessage);
    if (waiters_.empty()) choice = Choose(caller, tenant, exclusive, true);
    if (choice.member == nullptr) {
      const bool behind_others = !waiters_.empty();
      waiter = std::make_shared<Waiter>(runtime_.Io(caller).get_executor(), caller, tenant,
                                        exclusive);
      waiters_.push_back(waiter);
      // Nobody overtakes a caller already waiting, but one held back only by
      // its tenant's bound holds up nobody: the queue is served in order.
      if (behind_others) served = ServeLocked();
      if (waiter->woken) {
        choice = waiter->handed;
        std::erase(served, waiter);
        waiter = nullptr;
      }
    }
  }
  Wake(std::move(served));
  if (waiter != nullptr) {
    watch.Arm(waiter->timer);
    co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    watch.Disarm();
    std::vector<std::shared_ptr<Waiter>> woken;
    {
      std::lock_guard lock(mutex_);
      if (!waiter->woken) {
        std::erase(waiters_, waiter);
        if (closed_) co_return Fail(kClosedMessage);
        co_return Fail(Error::Canceled());
      }
      choice = waiter->handed;
      if (choice.member == nullptr) co_return Fail(kClosedMessage);
      if (watch.Canceled()) {
        // What was handed over goes back, so no place is lost.
        Untake(*choice.member, tenant, exclusive);
        if (choice.open) DropLocked(*choice.member);
        woken = ServeLocked();
      }
    }
    if (!woken.empty() || watch.Canceled()) {
      Wake(std::move(woken));
      co_return Fail(Error::Canceled());
    }
  }
  if (choice.open) co_return co_await OpenMember(*choice.member, tenant, exclusive, watch);
  co_return Lease{choice.member->connection.get(), choice.member, choice.member->io, tenant,
                 exclusive, false};
}

void ConnectionPool::Release(Lease& lease) {
  if (lease.member == nullptr) return;
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    Member& member = *lease.member;
    Untake(member, lease.tenant, lease.exclusive);
    if (member.load == 0 && (closed_ || member.connection->Failed())) DropLocked(member);
    woken = ServeLocked();
  }
  lease.member = nullptr;
  lease.connection = nullptr;
  Wake(std::move(woken));
}

void ConnectionPool::Close() {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    std::vector<Member*> idle;
    for (const auto& member : members_) {
      if (member->load == 0 && !member->opening) {
        idle.push_back(member.get());
      } else if (!member->opening) {
        // Whatever still runs (a rollback left behind) ends now.
        asio::post(member->connection->Io(),
                   [connection = member->connection] { connection->Shut(); });
      }
    }
    for (Member* member : idle) DropLocked(*member);
    woken = ServeLocked();
  }
  Wake(std::move(woken));
}

}  // namespace kb::database
