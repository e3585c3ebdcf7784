// The per-connection loop: read a request, handle it raced against a
// client-gone wait, write the answer, loop. Every read and write has a
// deadline; shutdown reaches the loop only through its group's signal.
#include "http/connection.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>

#include "common/cancel_source.hpp"
#include "http/client_watch.hpp"
#include "http/dispatch.hpp"
#include "http/live_body.hpp"
#include "http/message_parser.hpp"
#include "http/path.hpp"
#include "http/query.hpp"
#include "http/request_access.hpp"
#include "http/response_head.hpp"
#include "http/streamed_body.hpp"

namespace kb::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
// The first read of a request, which may wait long: most requests fit, and an
// idle connection holds no more than this.
constexpr std::size_t kIdleChunk = 2 * 1024;
// What a connection keeps of each buffer between requests; a larger request
// or answer gives its memory back when it is done.
constexpr std::size_t kKeepBetweenRequests = 32 * 1024;
// How long shutdown waits for the first request of a connection accepted
// just before it: its client has sent or is sending one (a balancer opens a
// connection per request), and closing it unanswered would lose a request
// the client cannot tell was never seen.
constexpr auto kFirstRequestGrace = std::chrono::seconds(1);

enum class ReadOutcome {
  Message,
  Head,  // of a request to a route that reads its body as it arrives

  Closed,  // the client left, a time-out passed, or shutdown ended an idle wait
  HeaderTooLarge,
  BodyTooLarge,
  Malformed,
  UnsupportedCoding,
};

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

std::optional<Clock::duration> Seconds(std::int64_t seconds) {
  if (seconds <= 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

// One connection's state, local to its coroutine.
struct Session {
  Session(tcp::socket socket, const EngineCore& engine)
      : grace(socket.get_executor()),
        stream(std::move(socket)),
        core(engine),
        header_timeout(Seconds(engine.options.header_timeout_seconds)),
        read_timeout(Seconds(engine.options.read_timeout_seconds)),
        write_timeout(Seconds(engine.options.write_timeout_seconds)),
        idle_timeout(Seconds(engine.options.idle_timeout_seconds)) {}

  tcp::socket& Socket() { return stream.socket(); }

  // Deadlines for the next read: until the first byte of a request the
  // connection is idle (a new one is held to the header time-out from its
  // start); from the request's start its head must arrive within the header
  // time-out and all of it within the read time-out.
  void ExpireForRead(bool header_done) {
    std::optional<Clock::time_point> until;
    auto earliest = [&until](Clock::time_point t) { until = until ? std::min(*until, t) : t; };
    if (request_start) {
      if (header_timeout && !header_done) earliest(*request_start + *header_timeout);
      if (read_timeout) earliest(*request_start + *read_timeout);
    } else if (idle_timeout) {
      earliest(Clock::now() + *idle_timeout);
    }
    if (until) {
      stream.expires_at(*until);
    } else {
      stream.expires_never();
    }
  }
  void ExpireForWrite() {
    if (write_timeout) {
      stream.expires_after(*write_timeout);
    } else {
      stream.expires_never();
    }
  }

  // Shutdown's wait for a fresh connection's first request. Its handler may
  // be queued already when the session ends, so it reaches the session only
  // through grace_session, which the session clears as it ends.
  asio::steady_timer grace;
  std::shared_ptr<Session*> grace_session;
  beast::tcp_stream stream;
  const EngineCore& core;
  const std::optional<Clock::duration> header_timeout, read_timeout, write_timeout, idle_timeout;
  std::string peer;
  beast::flat_buffer buffer;
  ParsedMessage message;
  std::string path;  // decoded path of the current request
  std::string head;  // response header block
  Request request;
  Response response;
  // The request's cancellation: a departing client, or shutdown past its
  // deadline, emits it; handlers hand its context down to the database and
  // the password queue, which also see a cancellation emitted before they
  // began.
  CancelSource request_cancel;
  std::shared_ptr<ClientWatchState> watch_state;  // reused by the next request's watch
  std::optional<Clock::time_point> request_start;
  bool idle = false;       // waiting for the first byte of a request
  bool served = false;     // a request of this connection has been answered
  bool grace_armed = false;
  bool finishing = false;  // shutdown asked: close after the answer in progress
  bool cancelled = false;  // shutdown's deadline passed: end now
  // The last answer was sent in chunks, or the last request's body read as
  // it arrived: either leaves many freed blocks in the heap.
  bool streamed = false;
  // The live answer being sent, which shutdown's "finish" ends.
  std::shared_ptr<LiveBody> live;
};

// The body bound of the route a request's line names when that route reads
// its body as it arrives; 0 for any other.
std::size_t StreamedBound(const EngineCore& core, std::string_view method,
                          std::string_view target) {
  thread_local std::string path;
  thread_local std::vector<std::string_view> values;
  path.clear();
  if (!PercentDecode(SplitTarget(target).path, path, false) || path.empty()) return 0;
  const auto id = core.router.Match(method, path, values);
  return id ? core.routes[*id].streamed_body_bytes : 0;
}

// While shutdown finishes, an idle connection that has answered a request
// closes at once; one that has not yet had its first gets kFirstRequestGrace
// for it.
void CloseIdleOnFinish(Session& s) {
  if (!s.idle) return;
  if (s.served) {
    s.stream.cancel();
    return;
  }
  if (s.grace_armed) return;
  s.grace_armed = true;
  s.grace_session = std::make_shared<Session*>(&s);
  s.grace.expires_after(kFirstRequestGrace);
  s.grace.async_wait([session = s.grace_session](boost::system::error_code ec) {
    Session* alive = *session;
    if (!ec && alive != nullptr && alive->idle) alive->stream.cancel();
  });
}

asio::awaitable<bool> WriteAll(Session& s, std::span<const asio::const_buffer> buffers) {
  s.ExpireForWrite();
  auto [ec, _] = co_await asio::async_write(s.stream, buffers, kAsTuple);
  co_return !ec;
}

asio::awaitable<ReadOutcome> ReadMessage(Session& s, MessageParser& parser) {
  bool continue_sent = false;
  bool body_bound_known = !s.core.streamed_routes;
  for (;;) {
    if (s.buffer.size() > 0) {
      if (!s.request_start) s.request_start = Clock::now();
      beast::error_code ec;
      std::size_t used = parser.Put(s.buffer.data(), ec);
      s.buffer.consume(used);
      if (ec == bhttp::error::header_limit) co_return ReadOutcome::HeaderTooLarge;
      if (ec == bhttp::error::body_limit) co_return ReadOutcome::BodyTooLarge;
      if (ec && parser.UnsupportedCoding()) co_return ReadOutcome::UnsupportedCoding;
      if (ec && ec != bhttp::error::need_more) co_return ReadOutcome::Malformed;
      // Once the head is in, the route says how the body is read and how
      // large it may be; until then the parser holds only the head (it is
      // not eager) under the largest bound of any route.
      if (parser.is_header_done() && !body_bound_known) {
        body_bound_known = true;
        const std::size_t streamed =
            StreamedBound(s.core, s.message.Method(), s.message.Target());
        const std::size_t bound = streamed > 0 ? streamed : s.core.options.max_body_bytes;
        if (parser.content_length() && *parser.content_length() > bound) {
          co_return ReadOutcome::BodyTooLarge;
        }
        parser.body_limit(bound);
        parser.eager(true);
        if (streamed > 0) co_return ReadOutcome::Head;
      }
      if (parser.is_done()) co_return ReadOutcome::Message;
      if (parser.is_header_done() && s.message.expect_continue && !continue_sent) {
        continue_sent = true;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        const std::array<asio::const_buffer, 1> line{asio::buffer(kContinue)};
        if (!co_await WriteAll(s, line)) co_return ReadOutcome::Closed;
      }
      if (!ec && used > 0 && s.buffer.size() > 0) continue;
    }
    // The parser keeps what it cannot use yet. Past the header that is only
    // ever a chunk-size line; one this long is not a real one, and holding
    // more of it would let a client grow the buffer without end.
    if (s.buffer.size() >= kHeaderLimit) {
      co_return parser.is_header_done() ? ReadOutcome::Malformed : ReadOutcome::HeaderTooLarge;
    }
    s.idle = !parser.got_some() && s.buffer.size() == 0;
    if (s.idle && s.finishing) {
      if (s.served) co_return ReadOutcome::Closed;
      CloseIdleOnFinish(s);
    }
    if (s.cancelled) co_return ReadOutcome::Closed;
    s.ExpireForRead(parser.is_header_done());
    auto [ec, n] = co_await s.stream.async_read_some(
        s.buffer.prepare(s.idle ? kIdleChunk : kReadChunk), kAsTuple);
    s.idle = false;
    if (ec) {
      if (ec == asio::error::eof && parser.got_some()) {
        beast::error_code eof_ec;
        parser.put_eof(eof_ec);
        if (!eof_ec && parser.is_done()) co_return ReadOutcome::Message;
      }
      co_return ReadOutcome::Closed;
    }
    s.buffer.commit(n);
  }
}

// The body of a request whose route reads it as it arrives: each Next
// parses what the connection's buffer holds, reading more from the socket
// (under the request's read deadline) only when that gives no body bytes, so
// a connection holds about one read of it at a time. Once the body has ended
// the departing-client watch begins, as for a request read whole.
class SessionBody final : public StreamedBody {
 public:
  SessionBody(Session& s, MessageParser& parser, std::optional<ClientWatch>& watch)
      : s_(s),
        parser_(parser),
        watch_(watch),
        waited_(s.request_start ? Clock::now() - *s.request_start : Clock::duration()) {}

  asio::awaitable<Result<std::string_view>> Next() override {
    s_.message.body.clear();
    if (end_ == BodyEnd::Done) co_return std::string_view();
    if (end_ != BodyEnd::Reading) co_return Fail("the request body could not be read");
    for (;;) {
      if (parser_.is_done()) {
        end_ = BodyEnd::Done;
        if (s_.buffer.size() == 0) watch_.emplace(s_.Socket(), s_.request_cancel, s_.watch_state);
        co_return std::string_view();
      }
      if (s_.buffer.size() > 0) {
        beast::error_code ec;
        const std::size_t used = parser_.Put(s_.buffer.data(), ec);
        s_.buffer.consume(used);
        if (ec == bhttp::error::body_limit) co_return Refuse(BodyEnd::TooLarge);
        if (ec && ec != bhttp::error::need_more) co_return Refuse(BodyEnd::Malformed);
        if (!s_.message.body.empty()) co_return std::string_view(s_.message.body);
        if (parser_.is_done()) continue;
        if (!ec && used > 0 && s_.buffer.size() > 0) continue;
      }
      // What the parser keeps unused is only ever a chunk-size line.
      if (s_.buffer.size() >= kHeaderLimit) co_return Refuse(BodyEnd::Malformed);
      if (s_.message.expect_continue && !continue_sent_) {
        continue_sent_ = true;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        const std::array<asio::const_buffer, 1> line{asio::buffer(kContinue)};
        if (!co_await WriteAll(s_, line)) co_return Refuse(BodyEnd::Lost);
      }
      if (s_.cancelled) co_return Refuse(BodyEnd::Lost);
      // The read time-out is the client's own time: what it took to send
      // the head and the waits for its bytes, not the handler's work
      // between them (an import writing batches as it reads).
      if (s_.read_timeout) {
        if (waited_ >= *s_.read_timeout) co_return Refuse(BodyEnd::Lost);
        s_.stream.expires_after(*s_.read_timeout - waited_);
      } else {
        s_.stream.expires_never();
      }
      const auto asked = Clock::now();
      auto [ec, n] = co_await s_.stream.async_read_some(s_.buffer.prepare(kStreamedChunk), kAsTuple);
      waited_ += Clock::now() - asked;
      if (ec) co_return Refuse(BodyEnd::Lost);
      s_.buffer.commit(n);
    }
  }

 private:
  // Large reads: a streamed body is large by nature, and each read is one
  // round through the event loop.
  static constexpr std::size_t kStreamedChunk = 64 * 1024;

  std::unexpected<Error> Refuse(BodyEnd end) {
    end_ = end;
    if (end == BodyEnd::Lost) {
      s_.request_cancel.Emit(kCancel);
      return Fail(Error::Canceled());
    }
    return Fail(end == BodyEnd::TooLarge ? "request body too large" : "malformed request body");
  }

  Session& s_;
  MessageParser& parser_;
  std::optional<ClientWatch>& watch_;
  Clock::duration waited_;  // of the client, since the request began
  bool continue_sent_ = false;
};

// The bytes a streamed answer holds now, for the engine's gauge, until they
// are sent or the answer ends however.
class HeldForSending {
 public:
  explicit HeldForSending(RequestMetrics* metrics) : metrics_(metrics) {
    if (metrics_ != nullptr) metrics_->StreamBegin();
  }
  ~HeldForSending() {
    Set(0);
    if (metrics_ != nullptr) metrics_->StreamEnd();
  }
  HeldForSending(const HeldForSending&) = delete;
  HeldForSending& operator=(const HeldForSending&) = delete;
  void Set(std::size_t bytes) {
    if (metrics_ != nullptr) {
      metrics_->StreamHeld(static_cast<std::int64_t>(bytes) - static_cast<std::int64_t>(held_));
    }
    held_ = bytes;
  }

 private:
  RequestMetrics* metrics_;
  std::size_t held_ = 0;
};

// Pulls from the answer's rest until body holds a budget's worth or the rest
// has ended; gives whether more follows, or nothing when the producer failed.
asio::awaitable<std::optional<bool>> FillToBudget(Session& s) {
  const std::size_t budget = std::max<std::size_t>(1, s.core.options.send_budget_bytes);
  while (s.response.body.size() < budget) {
    auto more = co_await s.response.rest->Next(s.response.body);
    if (!more) {
      s.response.errors.push_back(std::move(more.error().message));
      co_return std::nullopt;
    }
    if (!*more) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> WriteHeld(Session& s, bool close, bool head_only);

// An answer with a rest to come. One that ends within the budget goes out
// as any other; a longer one in chunks of about the budget, each produced
// only once the socket has taken the one before, so the connection never
// holds much more than its budget however large the answer grows. Its
// deadline is the write time-out for the whole answer, as for any other.
asio::awaitable<bool> WriteStreamed(Session& s, bool close, bool head_only) {
  HeldForSending held(s.core.metrics);
  auto more = co_await FillToBudget(s);
  if (!more) co_return false;
  if (!*more) {
    s.response.rest.reset();
    co_return co_await WriteHeld(s, close, head_only);
  }
  // What produced the parts (rows, records) is freed by then but stays
  // resident unless the heap is trimmed after the answer.
  s.streamed = true;
  s.head.clear();
  AppendResponseHead(s.head, s.response, close, true);
  s.ExpireForWrite();
  if (head_only) {
    auto [ec, _] = co_await asio::async_write(s.stream, asio::buffer(s.head), kAsTuple);
    co_return !ec;
  }
  static constexpr std::string_view kLineEnd = "\r\n";
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  bool first = true;
  for (;;) {
    held.Set(s.response.body.capacity());
    char size_line[24];
    const auto written = std::to_chars(size_line, size_line + 16, s.response.body.size(), 16);
    std::memcpy(written.ptr, kLineEnd.data(), kLineEnd.size());
    const std::size_t size_length = written.ptr - size_line + kLineEnd.size();
    const bool last = !*more;
    const std::array<asio::const_buffer, 5> buffers{
        first ? asio::buffer(s.head) : asio::const_buffer(),
        s.response.body.empty() ? asio::const_buffer() : asio::buffer(size_line, size_length),
        asio::buffer(s.response.body),
        s.response.body.empty() ? asio::const_buffer() : asio::buffer(kLineEnd),
        last ? asio::buffer(kLastChunk) : asio::const_buffer()};
    auto [ec, _] = co_await asio::async_write(s.stream, buffers, kAsTuple);
    if (ec) co_return false;
    if (last) co_return true;
    first = false;
    s.response.body.clear();
    more = co_await FillToBudget(s);
    if (!more) co_return false;
  }
}

asio::awaitable<bool> WriteLive(Session& s, bool head_only);

asio::awaitable<bool> WriteAnswer(Session& s, bool close, bool head_only) {
  if (s.response.live) co_return co_await WriteLive(s, head_only);
  if (s.response.rest) co_return co_await WriteStreamed(s, close, head_only);
  co_return co_await WriteHeld(s, close, head_only);
}

// One chunk of a chunked body (none for an empty piece), after the head when
// it is given, each write under the write time-out of its own.
asio::awaitable<bool> WriteChunk(Session& s, std::string_view head, std::string_view piece,
                                 bool last) {
  static constexpr std::string_view kLineEnd = "\r\n";
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  char size_line[24];
  const auto written = std::to_chars(size_line, size_line + 16, piece.size(), 16);
  std::memcpy(written.ptr, kLineEnd.data(), kLineEnd.size());
  const std::size_t size_length = written.ptr - size_line + kLineEnd.size();
  const std::array<asio::const_buffer, 5> buffers{
      asio::buffer(head),
      piece.empty() ? asio::const_buffer() : asio::buffer(size_line, size_length),
      asio::buffer(piece),
      piece.empty() ? asio::const_buffer() : asio::buffer(kLineEnd),
      last ? asio::buffer(kLastChunk) : asio::const_buffer()};
  co_return co_await WriteAll(s, buffers);
}

// An answer that stays open (see LiveBody): the head and what body and rest
// hold first, then every piece pushed as soon as the one before has gone
// out, and the idle piece after a quiet spell. Nothing is read meanwhile,
// but a wait on the socket tells when the client leaves. The connection
// closes after it, however it ends.
asio::awaitable<bool> WriteLive(Session& s, bool head_only) {
  HeldForSending held(s.core.metrics);
  s.streamed = true;
  s.live = s.response.live;
  LiveBody& live = *s.live;
  if (s.finishing) live.End();
  s.head.clear();
  AppendResponseHead(s.head, s.response, true, true);
  if (head_only) co_return co_await WriteChunk(s, s.head, {}, false);
  // A client that closes its side, or sends anything, ends the answer; the
  // wait completes, aborted, when the socket closes after it.
  s.Socket().async_wait(tcp::socket::wait_read,
                        [body = s.live](boost::system::error_code) { body->Abandon(); });
  if (!co_await WriteChunk(s, s.head, s.response.body, false)) co_return false;
  s.response.body.clear();
  while (s.response.rest) {
    auto more = co_await s.response.rest->Next(s.response.body);
    if (!more) {
      s.response.errors.push_back(std::move(more.error().message));
      co_return false;
    }
    if (!*more) s.response.rest.reset();
    if (live.Ended()) break;
    if (s.response.body.empty()) continue;
    held.Set(s.response.body.capacity());
    if (!co_await WriteChunk(s, {}, s.response.body, false)) co_return false;
    s.response.body.clear();
  }
  const auto idle_every = live.Options().idle_every;
  auto quiet_until = [&idle_every] {
    return idle_every.count() > 0 ? Clock::now() + idle_every : Clock::time_point::max();
  };
  auto idle_at = quiet_until();
  for (;;) {
    const bool more = live.Take(s.response.body);
    if (!s.response.body.empty()) {
      held.Set(s.response.body.capacity());
      if (!co_await WriteChunk(s, {}, s.response.body, !more)) co_return false;
      idle_at = quiet_until();
    }
    // The last chunk went out with the last piece, if there was one. (No
    // co_await inside a conditional expression: g++ 12 evaluates it
    // whichever way the condition goes.)
    if (!more && !s.response.body.empty()) co_return true;
    if (!more) co_return co_await WriteChunk(s, {}, {}, true);
    if (Clock::now() >= idle_at) {
      if (!co_await WriteChunk(s, {}, live.Options().idle_piece, false)) co_return false;
      idle_at = quiet_until();
      continue;
    }
    co_await live.Wait(idle_at);
  }
}

// An answer whose body is held whole: its own bytes or lasting ones.
asio::awaitable<bool> WriteHeld(Session& s, bool close, bool head_only) {
  s.head.clear();
  AppendResponseHead(s.head, s.response, close);
  const std::string_view body = s.response.HeldBody();
  std::array<asio::const_buffer, 2> buffers{
      asio::buffer(s.head),
      head_only ? asio::const_buffer() : asio::buffer(body)};
  // Most answers fit the socket's send buffer: try one non-blocking send
  // first and wait for writability only for what is left. This saves a
  // round through the event loop per answer.
  const std::size_t total = asio::buffer_size(buffers);
  boost::system::error_code send_ec;
  std::size_t sent = s.Socket().write_some(buffers, send_ec);
  if (send_ec == asio::error::would_block || send_ec == asio::error::try_again) {
    send_ec.clear();
    sent = 0;
  }
  if (send_ec) co_return false;
  if (sent == total) co_return true;
  asio::const_buffer rest_head = asio::buffer(s.head) + sent;
  asio::const_buffer rest_body =
      buffers[1] + (sent > s.head.size() ? sent - s.head.size() : 0);
  const std::array<asio::const_buffer, 2> rest{rest_head, rest_body};
  co_return co_await WriteAll(s, rest);
}

// After an answer that ends the connection early: stop sending, then read
// and drop what the client still sends for a short while, so the answer is
// not lost to a reset.
asio::awaitable<void> DrainAndClose(Session& s) {
  boost::system::error_code ignored;
  s.Socket().shutdown(tcp::socket::shutdown_send, ignored);
  s.stream.expires_after(std::chrono::seconds(1));
  std::array<char, 4096> sink;
  for (std::size_t total = 0; total < (8u << 20) && !s.cancelled;) {
    auto [ec, n] = co_await s.stream.async_read_some(asio::buffer(sink), kAsTuple);
    if (ec) break;
    total += n;
  }
}

void PrepareAnswer(Response& r) {
  r.status = 200;
  r.content_type = {};
  r.ClearBody();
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

// The answer to a request refused before it reached a handler; the
// connection closes after it.
void EarlyAnswer(Response& r, ReadOutcome outcome) {
  switch (outcome) {
    case ReadOutcome::BodyTooLarge:
      PrepareAnswer(r);
      WriteBodyRefusal(r, BodyEnd::TooLarge);
      break;
    case ReadOutcome::HeaderTooLarge:
      PlainAnswer(r, 431, "431 Request Header Fields Too Large");
      break;
    case ReadOutcome::UnsupportedCoding:
      PrepareAnswer(r);
      r.JsonError(501, "Not Implemented");
      break;
    default:
      PlainAnswer(r, 400, "400 Bad Request");
  }
}

// A request or answer this large leaves many blocks behind in the heap (the
// database rows and records it was built from): freeing them does not make
// the pages non-resident, so the heap is trimmed after it.
constexpr std::size_t kTrimAfter = 1 << 20;

bool Large(const Session& s) {
  return s.streamed || s.message.body.capacity() >= kTrimAfter ||
         s.response.body.capacity() >= kTrimAfter;
}

void GiveBackLargeBuffers(Session& s) {
  const bool large = Large(s);
  s.streamed = false;
  s.message.Shrink(kKeepBetweenRequests);
  s.response.rest.reset();
  if (s.response.body.capacity() > kKeepBetweenRequests) std::string().swap(s.response.body);
  if (s.head.capacity() > kKeepBetweenRequests) std::string().swap(s.head);
  if (s.path.capacity() > kKeepBetweenRequests) std::string().swap(s.path);
  // An idle connection holds no read buffer until its next request arrives.
  if (s.buffer.size() == 0 || s.buffer.capacity() > kKeepBetweenRequests) s.buffer.shrink_to_fit();
  if (large) ::malloc_trim(0);
}

}  // namespace

asio::awaitable<void> Serve(tcp::socket socket, const EngineCore& core, SessionGroup& group) {
  Session s(std::move(socket), core);
  s.peer = PeerText(s.Socket());
  s.request_start = Clock::now();  // a new connection's first request starts now
  // What shutdown asks of this connection, heard on its group's signal.
  SessionGroup::Member member(group, [&s](asio::cancellation_type type) {
    s.finishing = true;
    if ((type & kCancel) != asio::cancellation_type::none) {
      s.cancelled = true;
      s.request_cancel.Emit(kCancel);
      s.stream.cancel();
    } else {
      CloseIdleOnFinish(s);
    }
    // A live answer has no end of its own to wait for: it ends now.
    if (s.live) s.live->End();
  });

  for (;;) {
    MessageParser parser(s.message);
    parser.header_limit(kHeaderLimit);
    parser.body_limit(core.largest_body_bytes);
    parser.eager(!core.streamed_routes);
    ReadOutcome outcome = co_await ReadMessage(s, parser);
    if (outcome == ReadOutcome::Closed) break;
    const bool streamed_body = outcome == ReadOutcome::Head;
    if (outcome != ReadOutcome::Message && !streamed_body) {
      EarlyAnswer(s.response, outcome);
      if (co_await WriteAnswer(s, true, false)) co_await DrainAndClose(s);
      break;
    }

    // Fill the request from the parsed message.
    Request& request = s.request;
    RequestAccess::Reset(request);
    const ParsedMessage& m = s.message;
    auto parts = SplitTarget(m.Target());
    s.path.clear();
    if (!PercentDecode(parts.path, s.path, false) || s.path.empty()) {
      PlainAnswer(s.response, 400, "400 Bad Request");
      if (co_await WriteAnswer(s, true, false)) co_await DrainAndClose(s);
      break;
    }
    RequestAccess::SetLine(request, m.Method(), m.Target(), s.path, parts.query);
    auto& headers = RequestAccess::Headers(request);
    headers.reserve(m.FieldCount());
    for (std::size_t i = 0; i < m.FieldCount(); ++i) headers.push_back(m.Field(i));
    if (!streamed_body) RequestAccess::SetBody(request, m.body);
    RequestAccess::SetContext(request, s.request_cancel.MakeContext());
    PrepareAnswer(s.response);

    const bool keep_alive = parser.keep_alive();
    bool deliver = false;
    bool client_gone = false;
    // A streamed body not read to its end leaves the rest of it where the
    // next request would start: the connection closes after the answer.
    bool body_left = false;
    {
      // With the next request already here there is no one to watch for;
      // while a streamed body is read, its own reads see a client leave.
      std::optional<ClientWatch> watch;
      std::optional<SessionBody> body;
      if (streamed_body) {
        s.streamed = true;
        body.emplace(s, parser, watch);
        RequestAccess::SetStream(request, &*body);
      } else if (s.buffer.size() == 0) {
        watch.emplace(s.Socket(), s.request_cancel, s.watch_state);
      }
      deliver = co_await Dispatch(core, request, s.response, s.peer);
      client_gone = watch && watch->ClientGone();
      body_left = body && body->End() != BodyEnd::Done;
    }
    s.request_cancel.Reset();
    if (!deliver || s.cancelled) break;

    // A client that has gone, or only half-closed its side, still gets the
    // answer if it can read it, and then the connection ends.
    const bool close = !keep_alive || s.finishing || client_gone || body_left;
    if (!co_await WriteAnswer(s, close, m.Method() == "HEAD")) break;
    if (body_left) {
      co_await DrainAndClose(s);
      break;
    }
    s.served = true;
    if (close || s.live) break;
    GiveBackLargeBuffers(s);
    // The next request's clock: from the end of this answer when it is
    // already here, else from its first byte.
    s.request_start.reset();
    if (s.buffer.size() > 0) s.request_start = Clock::now();
  }
  if (s.live) s.live->Abandon();
  if (s.grace_session) *s.grace_session = nullptr;
  s.grace.cancel();
  boost::system::error_code ignored;
  s.Socket().shutdown(tcp::socket::shutdown_both, ignored);
  s.Socket().close(ignored);
  if (Large(s)) {
    s.message.Shrink(0);
    std::string().swap(s.response.body);
    ::malloc_trim(0);
  }
  FlushAccessLines();
}

}  // namespace kb::http
