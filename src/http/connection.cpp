// The per-connection coroutine: read a request, dispatch it while watching
// the socket for the client going away, write the answer, and loop.
#include "http/connection.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "http/dispatch.hpp"
#include "http/query.hpp"
#include "http/path.hpp"
#include "http/request_access.hpp"
#include "http/response_head.hpp"

namespace kb::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;

enum class ReadOutcome { Message, Closed, HeaderTooLarge, BodyTooLarge, Malformed };

std::string PeerText(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return {};
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// Waits for the socket to become readable while a handler runs: end of
// stream or an error means the client went away, and the request's
// cancellation is emitted; data means a pipelined request and ends the watch.
void Watch(const std::shared_ptr<Connection>& c) {
  c->watching = true;
  const auto generation = ++c->watch_generation;
  c->socket.async_wait(tcp::socket::wait_read, [c, generation](boost::system::error_code ec) {
    if (generation != c->watch_generation || !c->watching) return;
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      char byte;
      ssize_t n = ::recv(c->socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) {
        c->watching = false;
        return;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        Watch(c);
        return;
      }
    }
    c->watching = false;
    c->cancel.emit(asio::cancellation_type::terminal);
  });
}

// Arming a read wait costs a system call, so the watch starts only once the
// handler has actually suspended: a posted check finds a handler that
// finished without waiting already done and does nothing.
void WatchIfSuspended(const std::shared_ptr<Connection>& c) {
  const auto generation = c->request_generation;
  asio::post(c->socket.get_executor(), [c, generation] {
    if (c->in_handler && c->request_generation == generation && !c->watching) Watch(c);
  });
}

void StopWatching(Connection& c) {
  if (!c.watching) return;
  c.watching = false;
  ++c.watch_generation;
  boost::system::error_code ignored;
  c.socket.cancel(ignored);
}

asio::awaitable<ReadOutcome> ReadMessage(Connection& c, MessageParser& parser) {
  bool continue_sent = false;
  for (;;) {
    if (c.buffer.size() > 0) {
      c.busy = true;
      boost::beast::error_code ec;
      std::size_t used = parser.put(c.buffer.data(), ec);
      c.buffer.consume(used);
      if (ec == bhttp::error::header_limit) co_return ReadOutcome::HeaderTooLarge;
      if (ec == bhttp::error::body_limit) co_return ReadOutcome::BodyTooLarge;
      if (ec && ec != bhttp::error::need_more) co_return ReadOutcome::Malformed;
      if (parser.is_done()) co_return ReadOutcome::Message;
      if (parser.is_header_done() && c.message.expect_continue && !continue_sent) {
        continue_sent = true;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [wec, _] = co_await asio::async_write(c.socket, asio::buffer(kContinue), kAsTuple);
        if (wec) co_return ReadOutcome::Closed;
      }
      if (!ec && used > 0 && c.buffer.size() > 0) continue;
    }
    if (c.shard.stopping && !c.busy) co_return ReadOutcome::Closed;
    // The parser keeps what it cannot use yet. Past the header that is only
    // ever a chunk-size line; one this long is not a real one, and holding
    // more of it would let a client grow the buffer without end.
    if (c.buffer.size() >= kHeaderLimit) {
      co_return parser.is_header_done() ? ReadOutcome::Malformed : ReadOutcome::HeaderTooLarge;
    }
    auto [ec, n] = co_await c.socket.async_read_some(c.buffer.prepare(kReadChunk), kAsTuple);
    if (ec) {
      if (ec == asio::error::eof && parser.got_some()) {
        boost::beast::error_code eof_ec;
        parser.put_eof(eof_ec);
        if (!eof_ec && parser.is_done()) co_return ReadOutcome::Message;
      }
      co_return ReadOutcome::Closed;
    }
    c.buffer.commit(n);
  }
}

asio::awaitable<bool> WriteAnswer(Connection& c, bool close, bool head_only) {
  c.head.clear();
  AppendResponseHead(c.head, c.response, close);
  std::array<asio::const_buffer, 2> buffers{
      asio::buffer(c.head),
      head_only ? asio::const_buffer() : asio::buffer(c.response.body)};
  // Most answers fit the socket's send buffer: try one non-blocking send
  // first and wait for writability only for what is left. This saves a
  // round through the event loop per answer.
  const std::size_t total = asio::buffer_size(buffers);
  boost::system::error_code send_ec;
  std::size_t sent = c.socket.write_some(buffers, send_ec);
  if (send_ec == asio::error::would_block || send_ec == asio::error::try_again) {
    send_ec.clear();
    sent = 0;
  }
  if (send_ec) co_return false;
  if (sent == total) co_return true;
  asio::const_buffer rest_head = asio::buffer(c.head) + sent;
  asio::const_buffer rest_body =
      buffers[1] + (sent > c.head.size() ? sent - c.head.size() : 0);
  std::array<asio::const_buffer, 2> rest{rest_head, rest_body};
  auto [ec, _] = co_await asio::async_write(c.socket, rest, kAsTuple);
  co_return !ec;
}

// After an answer that ends the connection early: stop sending, then read
// and drop what the client still sends for a short while, so the answer is
// not lost to a reset.
asio::awaitable<void> DrainAndClose(Connection& c) {
  boost::system::error_code ignored;
  c.socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(c.socket.get_executor());
  timer.expires_after(std::chrono::seconds(1));
  timer.async_wait([&c](boost::system::error_code ec) {
    if (!ec) {
      boost::system::error_code ignore;
      c.socket.cancel(ignore);
    }
  });
  std::array<char, 4096> sink;
  for (std::size_t total = 0; total < (8u << 20);) {
    auto [ec, n] = co_await c.socket.async_read_some(asio::buffer(sink), kAsTuple);
    if (ec) break;
    total += n;
  }
  timer.cancel();
  c.socket.close(ignored);
}

void PrepareAnswer(Response& r) {
  r.status = 200;
  r.content_type = {};
  r.body.clear();
  r.headers.clear();
  r.errors.clear();
  r.written = false;
}

void PlainAnswer(Response& r, unsigned status, std::string_view text) {
  PrepareAnswer(r);
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body.assign(text);
  r.written = true;
}

}  // namespace

asio::awaitable<void> Serve(std::shared_ptr<Connection> c, const EngineCore& core) {
  c->shard.live.insert(c.get());
  struct Leave {
    Connection* c;
    ~Leave() { c->shard.live.erase(c); }
  } leave{c.get()};
  c->peer = PeerText(c->socket);

  for (;;) {
    c->busy = false;
    MessageParser parser(c->message);
    parser.header_limit(kHeaderLimit);
    parser.body_limit(core.options.max_body_bytes);
    parser.eager(true);
    ReadOutcome outcome = co_await ReadMessage(*c, parser);
    if (outcome == ReadOutcome::Closed) break;
    if (outcome != ReadOutcome::Message) {
      if (outcome == ReadOutcome::BodyTooLarge) {
        PrepareAnswer(c->response);
        c->response.JsonError(413, "Request body too large");
      } else if (outcome == ReadOutcome::HeaderTooLarge) {
        PlainAnswer(c->response, 431, "431 Request Header Fields Too Large");
      } else {
        PlainAnswer(c->response, 400, "400 Bad Request");
      }
      if (co_await WriteAnswer(*c, true, false)) co_await DrainAndClose(*c);
      break;
    }

    // Fill the request from the parsed message.
    Request& request = c->request;
    RequestAccess::Reset(request);
    const ParsedMessage& m = c->message;
    auto parts = SplitTarget(m.Target());
    c->path.clear();
    if (!PercentDecode(parts.path, c->path, false) || c->path.empty()) {
      PlainAnswer(c->response, 400, "400 Bad Request");
      if (co_await WriteAnswer(*c, true, false)) co_await DrainAndClose(*c);
      break;
    }
    RequestAccess::SetLine(request, m.Method(), m.Target(), c->path, parts.query);
    auto& headers = RequestAccess::Headers(request);
    headers.reserve(m.FieldCount());
    for (std::size_t i = 0; i < m.FieldCount(); ++i) headers.push_back(m.Field(i));
    RequestAccess::SetBody(request, m.body);
    RequestAccess::SetContext(request, Context(c->cancel.slot()));
    PrepareAnswer(c->response);

    const bool keep_alive = parser.keep_alive();
    ++c->request_generation;
    c->in_handler = true;
    if (c->buffer.size() == 0) WatchIfSuspended(c);
    bool deliver = co_await Dispatch(core, request, c->response, c->peer);
    c->in_handler = false;
    StopWatching(*c);
    c->cancel.slot().clear();
    if (!deliver) break;

    const bool close = !keep_alive || c->shard.stopping;
    if (!co_await WriteAnswer(*c, close, m.Method() == "HEAD")) break;
    if (close) break;
  }
  boost::system::error_code ignored;
  c->socket.shutdown(tcp::socket::shutdown_both, ignored);
  c->socket.close(ignored);
}

}  // namespace kb::http
