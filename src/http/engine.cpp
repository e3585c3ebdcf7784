// The engine: route registration, the listening socket and its accept loop,
// the bound on connections, and orderly shutdown.
#include "http/engine.hpp"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/connection.hpp"
#include "http/engine_core.hpp"
#include "http/output.hpp"
#include "http/path.hpp"
#include "http/session_group.hpp"

namespace kb::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Errors come back as values, so a cancelled timer wait simply resumes its coroutine instead of
// throwing operation_aborted.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// State shared by the accept loop, Shutdown and the sessions. Session threads change only the
// atomics here; the timers and shutting_down are plain because they are used on the first I/O
// context alone.
struct Engine::Impl {
  Impl(Runtime& rt, EngineOptions options)
      : runtime(rt),
        room(rt.Io(0), asio::steady_timer::time_point::max()),
        drained(rt.Io(0), asio::steady_timer::time_point::max()) {
    core.options = std::move(options);
    // The general bound is the floor; AddRoute can only raise it.
    core.largest_body_bytes = core.options.max_body_bytes;
    core.debug = DebugLog(core.options.mode == Mode::Debug);
    core.log_colors = ColorTerminal(1);
    // groups[i] belongs to runtime.Io(i), a pairing EmitToAll relies on.
    for (std::size_t i = 0; i < runtime.IoCount(); ++i) {
      groups.push_back(std::make_unique<SessionGroup>());
    }
  }

  void AddRoute(std::string_view method, std::string path, std::vector<Filter> filters,
                Handler handler, std::string_view name, std::size_t streamed_body_bytes = 0) {
    // The id is the index the route is about to take, so the router entry and the push_back must
    // stay paired. The path is moved only after the log and the router have read it.
    const std::size_t id = core.routes.size();
    // The 3 stands for access log, recovery and the handler itself: a route with two filters is
    // shown with 5.
    core.debug.Route(method, path, name, filters.size() + 3);
    core.router.Add(method, path, id);
    core.routes.push_back(Route{std::string(method), std::move(path), std::string(name),
                                std::move(filters), std::move(handler), streamed_body_bytes});
    if (streamed_body_bytes > 0) {
      core.streamed_routes = true;
      // With a general bound of 1 MiB and one streamed route of 50 MiB, this becomes 50 MiB.
      core.largest_body_bytes = std::max(core.largest_body_bytes, streamed_body_bytes);
    }
  }

  // At least 1, since with a bound of 0 Serve would wait for room that no ending session could
  // ever make.
  std::size_t MaxConnections() const { return std::max<std::size_t>(1, core.options.max_connections); }

  // Runs on the ending session's thread. The accept loop waiting for room
  // under the bound, and a shutdown waiting for the last session, are woken
  // on their own context.
  void SessionEnded() {
    // fetch_sub gives the count before the decrement. With a bound of 3, going from 3 to 2 wakes
    // the accept loop, while 2 to 1 wakes nobody unless the bound is 2.
    const std::size_t before = open.fetch_sub(1);
    if (before == MaxConnections() || (before == 1 && draining.load())) {
      asio::post(runtime.Io(0), [this] {
        room.cancel();
        // Counted again, because during Shutdown's delay the accept loop may have opened another
        // connection since the decrement.
        if (draining.load() && open.load() == 0) drained.cancel();
      });
    }
  }

  // Every group, each on its own thread.
  void EmitToAll(asio::cancellation_type type) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      // The posted task holds a bare pointer to the group, so Impl must outlive it.
      asio::post(runtime.Io(i), [group = groups[i].get(), type] { group->Emit(type); });
    }
  }

  // Waits on the drained timer until no session is left or it expires.
  asio::awaitable<void> WaitForSessions() {
    // Without this check a wait begun after the last session ended would have nobody to cancel it
    // and would run to its expiry, which Shutdown's second wait sets to never.
    if (open.load() == 0) co_return;
    co_await drained.async_wait(kAsTuple);
  }

  Runtime& runtime;
  // Sessions hold a reference to this, so it must outlive them.
  EngineCore core;
  std::vector<std::unique_ptr<SessionGroup>> groups;  // one per I/O context
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<RequestMetrics> metrics;  // built at Listen, once the routes are known
  // Raised by Serve before a session is spawned, lowered by SessionEnded.
  std::atomic<std::size_t> open{0};
  std::atomic<bool> draining{false};
  // Both on the first I/O context, like the accept loop and Shutdown.
  asio::steady_timer room;     // the accept loop waits here at the bound
  asio::steady_timer drained;  // Shutdown waits here for the last session
  // Set only after Shutdown's delay, whereas draining is set at its start; in between, connections
  // are still accepted.
  bool shutting_down = false;
};

namespace {

// Accept errors that may pass without intervention: descriptors or memory run out, or a client
// gone before it was accepted. Serve retries these after a pause and gives up on others.
bool Transient(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE || ec == asio::error::interrupted || ec == asio::error::try_again;
}

}  // namespace

asio::awaitable<Result<void>> Engine::Serve() {
  Impl& impl = *impl_;
  if (!impl.acceptor) co_return Fail("http: Server is not listening");
  auto delay = std::chrono::milliseconds(5);
  while (!impl.shutting_down) {
    if (impl.open.load() >= impl.MaxConnections()) {
      // At the bound: leave new connections in the listen backlog until a
      // session ends (SessionEnded wakes this wait).
      impl.room.expires_at(asio::steady_timer::time_point::max());
      co_await impl.room.async_wait(kAsTuple);
      // Goes back to the loop condition, as the wake-up may have come from Shutdown rather than
      // from a free place.
      continue;
    }
    // The socket is created on the context that will serve it, while the accept itself completes
    // on the acceptor's.
    asio::io_context& io = impl.runtime.NextIo();
    auto [ec, socket] = co_await impl.acceptor->async_accept(io, kAsTuple);
    // Tested before ec, so that the abort caused by Shutdown closing the acceptor ends the loop as
    // a success.
    if (impl.shutting_down) break;  // one accepted as shutdown began is closed with the rest
    if (ec) {
      if (Transient(ec)) {
        asio::steady_timer timer(impl.acceptor->get_executor());
        timer.expires_after(delay);
        co_await timer.async_wait(kAsTuple);
        // Repeated failures pause 5, 10, 20 ms and so on up to 640, then 1000 ms; one successful
        // accept resets this to 5.
        delay = std::min(delay * 2, std::chrono::milliseconds(1000));
        continue;
      }
      std::string message = "accept: " + ec.message();
      impl.core.debug.ServingError(message);
      co_return Fail(std::move(message));
    }
    delay = std::chrono::milliseconds(5);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Answers are first sent without waiting (see WriteAnswer).
    socket.non_blocking(true, ignored);
    std::size_t index = impl.runtime.IndexOf(io.get_executor());
    if (index >= impl.groups.size()) index = 0;
    // Counted before the spawn, so a session that ends at once cannot take the unsigned count
    // below zero.
    impl.open.fetch_add(1);
    // The completion handler runs whether the session returns or throws, so its place is given
    // back either way.
    asio::co_spawn(io, http::Serve(std::move(socket), impl.core, *impl.groups[index]),
                   [&impl](std::exception_ptr) { impl.SessionEnded(); });
  }
  co_return Result<void>{};
}

asio::awaitable<void> Engine::Shutdown(std::chrono::steady_clock::duration delay,
                                       std::chrono::steady_clock::duration drain) {
  Impl& impl = *impl_;
  // Only the first call shuts down; a later one returns at once without waiting for the drain.
  if (impl.draining.exchange(true)) co_return;
  if (delay > std::chrono::steady_clock::duration::zero()) {
    asio::steady_timer wait(impl.runtime.Io(0), delay);
    co_await wait.async_wait(kAsTuple);
  }
  impl.shutting_down = true;
  if (impl.acceptor) {
    boost::system::error_code ignored;
    impl.acceptor->close(ignored);
  }
  // Serve may be waiting at the bound, where closing the acceptor does not wake it.
  impl.room.cancel();

  impl.EmitToAll(kFinish);
  // One timer serves as deadline and signal: the wait ends by expiry or by SessionEnded's cancel,
  // and the open count below tells which.
  impl.drained.expires_after(drain);
  co_await impl.WaitForSessions();
  if (impl.open.load() == 0) co_return;
  impl.EmitToAll(kCancel);
  // No deadline this time: Shutdown completes only once the cancelled sessions have ended.
  impl.drained.expires_at(asio::steady_timer::time_point::max());
  co_await impl.WaitForSessions();
}

Group Group::Sub(std::string_view relative, std::vector<Filter> filters) const {
  // The parent's filters are copied and come first, so a group with filter a and a Sub with b runs
  // a, then b.
  std::vector<Filter> chain = filters_;
  chain.insert(chain.end(), std::make_move_iterator(filters.begin()),
               std::make_move_iterator(filters.end()));
  return Group(engine_, JoinPaths(base_, relative), std::move(chain));
}

void Group::Handle(std::string_view method, std::string_view relative, Handler handler,
                   std::string_view name) {
  engine_->impl_->AddRoute(method, JoinPaths(base_, relative), filters_, std::move(handler),
                           name);
}

void Group::HandleStreamed(std::string_view method, std::string_view relative, Handler handler,
                           std::string_view name, std::size_t max_body_bytes) {
  // At least 1, because 0 marks a route whose body is read whole.
  engine_->impl_->AddRoute(method, JoinPaths(base_, relative), filters_, std::move(handler), name,
                           std::max<std::size_t>(1, max_body_bytes));
}

Engine::Engine(Runtime& runtime, EngineOptions options)
    : impl_(std::make_unique<Impl>(runtime, std::move(options))) {
  impl_->core.debug.EngineCreated();
}

// Defined here, where Impl is a complete type, as unique_ptr needs to delete it.
Engine::~Engine() = default;

Group Engine::Root() { return Group(this, "", {}); }

Result<void> Engine::Listen(std::string_view host, std::string_view port) {
  std::string address = std::string(host) + ":" + std::string(port);
  const auto& trusted = impl_->core.options.trusted_proxies;
  std::string list;
  for (const auto& entry : trusted.Entries()) list.append(list.empty() ? "" : ", ").append(entry);
  impl_->core.debug.TrustedProxies(trusted.TrustsAll(), list);
  impl_->core.debug.Listening(address);

  auto fail = [&](std::string_view step, const boost::system::error_code& ec) {
    std::string message = "listen tcp " + address + ": " + std::string(step) + ": " + ec.message();
    impl_->core.debug.ServingError(message);
    // A taken address is told apart, so that a caller may do without a
    // listener whose port it only defaulted.
    const bool taken = ec == asio::error::address_in_use;
    return Fail(Error{std::move(message), taken ? ErrorKind::InUse : ErrorKind::Plain});
  };
  asio::io_context& io = impl_->runtime.Io(0);
  boost::system::error_code ec;
  tcp::resolver resolver(io);
  auto endpoints = resolver.resolve(std::string(host.empty() ? "0.0.0.0" : host),
                                    std::string(port), tcp::resolver::passive, ec);
  if (ec || endpoints.empty()) return fail("lookup", ec);
  // Only the first address the lookup gives is bound.
  tcp::endpoint endpoint = endpoints.begin()->endpoint();

  auto acceptor = std::make_unique<tcp::acceptor>(io);
  acceptor->open(endpoint.protocol(), ec);
  if (ec) return fail("socket", ec);
  // Lets a restarted server bind while old connections linger in TIME_WAIT. A failure here is not
  // reported, as bind overwrites ec.
  acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor->bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  // Stored only after every step succeeded, so Serve still refuses to run after a failed first
  // Listen.
  impl_->acceptor = std::move(acceptor);
  if (impl_->core.options.count_requests && !impl_->metrics) {
    // Sized by the routes registered so far, so they must all be added before Listen: Stats takes
    // slots past the last route for unmatched methods.
    impl_->metrics = std::make_unique<RequestMetrics>(impl_->core.routes.size());
    impl_->core.metrics = impl_->metrics.get();
  }
  return {};
}

bool Engine::Draining() const { return impl_->draining.load(); }

EngineStats Engine::Stats() const {
  EngineStats stats;
  stats.open_connections = static_cast<std::int64_t>(impl_->open.load());
  const RequestMetrics* metrics = impl_->metrics.get();
  // Without counters, which is also the case before Listen, only the open connections are filled
  // in.
  if (metrics == nullptr) return stats;
  stats.in_flight = metrics->InFlight();
  stats.streaming_answers = metrics->Streaming();
  stats.streaming_held_bytes = metrics->StreamingHeldBytes();
  const auto& routes = impl_->core.routes;
  const auto methods = RequestMetrics::Methods();
  const auto statuses = RequestMetrics::Statuses();
  for (std::size_t slot = 0; slot < metrics->Slots(); ++slot) {
    RouteStats route;
    // With 3 routes, slots 0 to 2 are theirs and slot 3 is the first unmatched method. The views
    // in the result point into the route table, so they must not outlive the engine.
    if (slot < routes.size()) {
      route.method = routes[slot].method;
      route.route = routes[slot].path;
    } else {
      route.method = methods[slot - routes.size()];
      route.route = "unmatched";
    }
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      if (const std::int64_t count = metrics->Count(slot, i); count != 0) {
        route.statuses.emplace_back(statuses[i], count);
      }
    }
    route.latency = metrics->Latency(slot);
    // Unmatched methods nobody used are left out; every route is listed.
    if (slot >= routes.size() && route.statuses.empty()) continue;
    stats.routes.push_back(std::move(route));
  }
  return stats;
}

bool Engine::ListensOnLoopback() const {
  if (!impl_->acceptor) return false;
  boost::system::error_code ec;
  auto address = impl_->acceptor->local_endpoint(ec).address();
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.is_loopback();
}

std::uint16_t Engine::Port() const {
  if (!impl_->acceptor) return 0;
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor->local_endpoint(ec);
  // Also 0 once Shutdown has closed the acceptor, as a closed socket has no local endpoint.
  return ec ? 0 : endpoint.port();
}

}  // namespace kb::http
