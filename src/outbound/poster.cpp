// Outbound POSTs on Beast, with TLS on OpenSSL.
#include "outbound/poster.hpp"

#include <openssl/ssl.h>

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace kb::outbound {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Sends one HTTP/1.1 POST per call over a new connection, plain or TLS, and gives back only the
// answer's status. Checking a target and posting to it share the same lookup, which applies the
// address rule; a post then connects to the very endpoints that lookup returned. One deadline,
// fixed before the lookup, spans the whole call. Awaited network operations yield their error code
// as a value, which becomes a failed Result instead of an exception.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// An answer's head larger than this is no answer a receiver should send.
constexpr std::uint32_t kHeadLimit = 16 * 1024;

// A lookup stopped by its timer ends with a cancellation error, which wouldn't tell the reader
// that time ran out, so the caller passes that in.
std::string Describe(const boost::system::error_code& ec, bool expired) {
  return expired ? std::string("timed out") : ec.message();
}

class poster final : public Poster {
 public:
  explicit poster(bool allowPrivate) : allowPrivate_(allowPrivate), tls_(asio::ssl::context::tls_client) {
    tls_.set_default_verify_paths();
    tls_.set_verify_mode(asio::ssl::verify_peer);
    // Leaves TLS 1.2 as the oldest version a handshake can settle on.
    tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
  }

  // Does the lookup and the address check only; no connection is opened.
  asio::awaitable<Result<void>> CheckTarget(Target target,
                                            std::chrono::milliseconds limit) override {
    auto endpoints = co_await resolve(target, Clock::now() + limit);
    if (!endpoints) co_return Fail(std::move(endpoints.error()));
    co_return Result<void>{};
  }

  asio::awaitable<Result<unsigned>> Post(Target target, std::vector<Header> headers,
                                         std::string body,
                                         std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    auto endpoints = co_await resolve(target, deadline);
    if (!endpoints) co_return Fail(std::move(endpoints.error()));

    http::request<http::string_body> request{http::verb::post, target.target, 11};
    const bool defaultPort = target.port == (target.tls ? "443" : "80");
    // Only an IPv6 literal has a colon in its host, and the Host header needs brackets to tell it
    // from the port: "::1" with port 8080 gives "[::1]:8080".
    const bool literalV6 = target.host.find(':') != std::string::npos;
    std::string hostHeader = literalV6 ? "[" + target.host + "]" : target.host;
    if (!defaultPort) hostHeader += ":" + target.port;
    request.set(http::field::host, hostHeader);
    request.set(http::field::user_agent, "kelmo-brel-core");
    request.set(http::field::content_type, "application/json");
    request.set(http::field::connection, "close");
    // Setting replaces a field of the same name, so a caller's header overrides the ones above,
    // and the last of two equal names wins.
    for (auto& header : headers) request.set(header.name, header.value);
    request.body() = std::move(body);
    // Derives Content-Length from the body, so it must come after the body is in place.
    request.prepare_payload();

    const auto executor = co_await asio::this_coro::executor;
    if (!target.tls) {
      beast::tcp_stream stream(executor);
      // Plain HTTP uses one stream for both roles: the connection with its deadline, and the
      // carrier of the request. It lives in this frame, which waits until the exchange is done
      // with it.
      co_return co_await exchange(stream, stream, *endpoints, deadline, request, nullptr);
    }
    beast::ssl_stream<beast::tcp_stream> stream(executor, tls_);
    boost::system::error_code notAnAddress;
    asio::ip::make_address(target.host, notAnAddress);
    if (notAnAddress) {
      // A name, not an address: it goes in the handshake (SNI).
      if (SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str()) != 1) {
        co_return Fail("TLS: the host name could not be set");
      }
    }
    // Ties the certificate to the requested host, beyond its chain being valid; it has to be set
    // before the handshake in exchange.
    stream.set_verify_callback(asio::ssl::host_name_verification(target.host));
    co_return co_await exchange(beast::get_lowest_layer(stream), stream, *endpoints, deadline,
                                request, &stream);
  }

 private:
  // The host's addresses, each checked, within the deadline.
  asio::awaitable<Result<tcp::resolver::results_type>> resolve(const Target& target,
                                                               Clock::time_point deadline) {
    const auto executor = co_await asio::this_coro::executor;
    // The resolver's wait runs on Asio's own resolver thread, never an I/O
    // thread; the timer only cancels it. Its handler shares the resolver:
    // it may run after this coroutine is gone, when the deadline and the
    // answer come together.
    struct Lookup {
      explicit Lookup(const asio::any_io_executor& executor) : resolver(executor) {}
      tcp::resolver resolver;
      bool expired = false;
    };
    auto lookup = std::make_shared<Lookup>(executor);
    asio::steady_timer timer(executor, deadline);
    timer.async_wait([lookup](boost::system::error_code ec) {
      // A cancelled timer arrives here with an error and must not mark the lookup as expired.
      if (ec) return;
      lookup->expired = true;
      lookup->resolver.cancel();
    });
    auto [ec, results] =
        co_await lookup->resolver.async_resolve(target.host, target.port, kAsTuple);
    // This can't recall a handler already queued, which may still run later and touch the shared
    // lookup.
    timer.cancel();
    const bool expired = lookup->expired;
    // An unknown host is a validation error, the target's fault; other lookup errors, a timeout
    // included, are plain failures.
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
        (!ec && results.empty())) {
      co_return Fail(Error::Validation("host not found"));
    }
    if (ec) co_return Fail(Describe(ec, expired));
    if (!allowPrivate_) {
      // One address that isn't public refuses the whole host, since connecting may try any of the
      // results.
      for (const auto& entry : results) {
        if (!IsPublicAddress(entry.endpoint().address())) {
          co_return Fail(Error::Validation("address not allowed"));
        }
      }
    }
    co_return std::move(results);
  }

  template <class Stream>
  asio::awaitable<Result<unsigned>> exchange(beast::tcp_stream& tcp, Stream& stream,
                                             const tcp::resolver::results_type& endpoints,
                                             Clock::time_point deadline,
                                             http::request<http::string_body>& request,
                                             beast::ssl_stream<beast::tcp_stream>* tls) {
    const auto expired = [deadline] { return Clock::now() >= deadline; };
    // Set once, this bounds the connect and the later reads and writes on this layer, those
    // beneath TLS included.
    tcp.expires_at(deadline);
    // Tries the endpoints in turn until one accepts; the error is set only when none does.
    if (auto [ec, endpoint] = co_await tcp.async_connect(endpoints, kAsTuple); ec) {
      co_return Fail("connect: " + Describe(ec, expired()));
    }
    if (tls != nullptr) {
      if (auto [ec] = co_await tls->async_handshake(asio::ssl::stream_base::client, kAsTuple);
          ec) {
        co_return Fail("TLS handshake: " + Describe(ec, expired()));
      }
    }
    if (auto [ec, n] = co_await http::async_write(stream, request, kAsTuple); ec) {
      co_return Fail("write: " + Describe(ec, expired()));
    }
    beast::flat_buffer buffer;
    // Reading stops after the head, so the body type is never filled.
    http::response_parser<http::empty_body> parser;
    parser.header_limit(kHeadLimit);
    // A head over the limit fails here. Any status that parses, 404 or 500 included, counts as a
    // successful Result, left for the caller to judge.
    if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kAsTuple); ec) {
      co_return Fail("read: " + Describe(ec, expired()));
    }
    // Only the status matters; the connection is closed without reading on.
    co_return parser.get().result_int();
  }

  // Read after the lookup has suspended, so the poster must outlive the awaitables it hands out.
  const bool allowPrivate_;
  asio::ssl::context tls_;
};

}  // namespace

std::shared_ptr<Poster> NewPoster(bool allowPrivate) {
  return std::make_shared<poster>(allowPrivate);
}

}  // namespace kb::outbound
