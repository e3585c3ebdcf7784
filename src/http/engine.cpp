// The engine: route registration, the listening socket and its accept loop,
// and orderly shutdown.
#include "http/engine.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/connection.hpp"
#include "http/engine_core.hpp"
#include "http/output.hpp"
#include "http/path.hpp"

namespace kb::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Engine::Impl {
  Impl(Runtime& rt, EngineOptions options) : runtime(rt) {
    core.options = std::move(options);
    core.debug = DebugLog(core.options.mode == Mode::Debug);
    core.log_colors = ColorTerminal(1);
    if (auto trusted = TrustedProxies::Parse(core.options.trusted_proxies)) {
      core.trusted = std::move(*trusted);
    }
    for (std::size_t i = 0; i < runtime.IoCount(); ++i) {
      shards.push_back(std::make_unique<ConnectionShard>());
    }
  }

  void AddRoute(std::string_view method, std::string path, std::vector<Filter> filters,
                Handler handler, std::string_view name) {
    const std::size_t id = core.routes.size();
    core.debug.Route(method, path, name, filters.size() + 3);
    core.router.Add(method, path, id);
    core.routes.push_back(Route{std::string(method), std::move(path), std::string(name),
                                std::move(filters), std::move(handler)});
  }

  void Finish(Error error) {
    {
      std::lock_guard lock(mutex);
      if (serve_error) return;
      serve_error = std::move(error);
    }
    done.notify_all();
  }

  asio::awaitable<void> AcceptLoop();

  Runtime& runtime;
  EngineCore core;
  std::vector<std::unique_ptr<ConnectionShard>> shards;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> closing{false};
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Error> serve_error;
};

namespace {

bool Transient(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE || ec == asio::error::interrupted || ec == asio::error::try_again;
}

}  // namespace

asio::awaitable<void> Engine::Impl::AcceptLoop() {
  auto delay = std::chrono::milliseconds(5);
  for (;;) {
    asio::io_context& io = runtime.NextIo();
    auto [ec, socket] = co_await acceptor->async_accept(io, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (closing.load() || ec == asio::error::operation_aborted) {
        Finish(Error::Plain("http: Server closed"));
        co_return;
      }
      if (Transient(ec)) {
        asio::steady_timer timer(acceptor->get_executor());
        timer.expires_after(delay);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        delay = std::min(delay * 2, std::chrono::milliseconds(1000));
        continue;
      }
      std::string message = "accept: " + ec.message();
      core.debug.ServingError(message);
      Finish(Error::Plain(std::move(message)));
      co_return;
    }
    delay = std::chrono::milliseconds(5);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Answers are first sent without waiting (see WriteAnswer).
    socket.non_blocking(true, ignored);
    std::size_t index = runtime.IndexOf(io.get_executor());
    if (index >= shards.size()) index = 0;
    auto connection = std::make_shared<Connection>(std::move(socket), *shards[index]);
    connections.fetch_add(1);
    asio::co_spawn(io, Serve(std::move(connection), core),
                   [this](std::exception_ptr) { connections.fetch_sub(1); });
  }
}

Group Group::Sub(std::string_view relative, std::vector<Filter> filters) const {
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

Engine::Engine(Runtime& runtime, EngineOptions options)
    : impl_(std::make_unique<Impl>(runtime, std::move(options))) {
  impl_->core.debug.EngineCreated();
}

Engine::~Engine() {
  if (impl_->acceptor && !impl_->closing.load()) Shutdown(std::chrono::seconds(0));
}

Group Engine::Root() { return Group(this, "", {}); }

Result<void> Engine::Listen(std::string_view host, std::string_view port) {
  std::string address = std::string(host) + ":" + std::string(port);
  const auto& trusted = impl_->core.options.trusted_proxies;
  std::string list;
  for (const auto& entry : trusted) list.append(list.empty() ? "" : ", ").append(entry);
  impl_->core.debug.TrustedProxies(impl_->core.trusted.TrustsAll(), list);
  impl_->core.debug.Listening(address);

  auto fail = [&](std::string_view step, const boost::system::error_code& ec) {
    std::string message = "listen tcp " + address + ": " + std::string(step) + ": " + ec.message();
    impl_->core.debug.ServingError(message);
    return Fail(std::move(message));
  };
  if (impl_->runtime.IoCount() == 0) return Fail("listen tcp " + address + ": no I/O threads");
  asio::io_context& io = impl_->runtime.Io(0);
  boost::system::error_code ec;
  tcp::resolver resolver(io);
  auto endpoints = resolver.resolve(std::string(host.empty() ? "0.0.0.0" : host),
                                    std::string(port), tcp::resolver::passive, ec);
  if (ec || endpoints.empty()) return fail("lookup", ec);
  tcp::endpoint endpoint = endpoints.begin()->endpoint();

  auto acceptor = std::make_unique<tcp::acceptor>(io);
  acceptor->open(endpoint.protocol(), ec);
  if (ec) return fail("socket", ec);
  acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor->bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  impl_->acceptor = std::move(acceptor);
  asio::co_spawn(io, impl_->AcceptLoop(), asio::detached);
  return {};
}

std::uint16_t Engine::Port() const {
  if (!impl_->acceptor) return 0;
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

Result<void> Engine::Wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->done.wait(lock, [this] { return impl_->serve_error.has_value(); });
  return Fail(*impl_->serve_error);
}

void Engine::Shutdown(std::chrono::steady_clock::duration deadline) {
  Impl& impl = *impl_;
  if (impl.closing.exchange(true)) return;
  if (!impl.acceptor) return;
  const auto until = std::chrono::steady_clock::now() + deadline;

  // Stop accepting and close idle keep-alive connections; busy ones close
  // after their answer.
  asio::post(impl.acceptor->get_executor(), [&impl] {
    boost::system::error_code ignored;
    impl.acceptor->close(ignored);
  });
  auto close_connections = [&impl](bool only_idle) {
    for (std::size_t i = 0; i < impl.shards.size(); ++i) {
      ConnectionShard* shard = impl.shards[i].get();
      asio::post(impl.runtime.Io(i), [shard, only_idle] {
        shard->stopping = true;
        for (Connection* c : shard->live) {
          if (only_idle && c->busy) continue;
          // Past the deadline a request still running is cancelled like one
          // whose client left, so its database statement does not outlive us.
          if (c->in_handler) c->cancel.emit(asio::cancellation_type::terminal);
          boost::system::error_code ignored;
          c->socket.cancel(ignored);
          c->socket.close(ignored);
        }
      });
    }
  };
  close_connections(true);
  while (impl.connections.load() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (impl.connections.load() > 0) {
    close_connections(false);
    auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (impl.connections.load() > 0 && std::chrono::steady_clock::now() < grace) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  impl.Finish(Error::Plain("http: Server closed"));
}

}  // namespace kb::http
