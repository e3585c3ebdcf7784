// The engine over a real loopback socket: not-found, redirects, body limit,
// recovery, pipelining, filters, and bodies sent without a copy or in chunks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "http/engine.hpp"
#include "http/live_body.hpp"
#include "http/recovery.hpp"
#include "http/request_access.hpp"

namespace kb::http {
namespace {

// Sends back the path parameter, query value and header as the engine parsed them, so a test can
// compare the decoding with the raw request. A missing query value or header shows up as an empty
// string.
boost::asio::awaitable<void> Echo(Request& q, Response& s) {
  std::string body = "{\"id\":\"" + std::string(q.Param("id")) + "\",\"q\":\"" +
                     std::string(q.QueryFirst("q").value_or("")) + "\",\"auth\":\"" +
                     std::string(q.Header("authorization").value_or("")) + "\"}";
  s.Json(200, std::move(body));
  co_return;
}

// The unreachable co_return makes this a coroutine, so the exception is raised when the handler is
// awaited and not by the plain call.
boost::asio::awaitable<void> Throw(Request&, Response&) {
  throw std::runtime_error("handler exploded");
  co_return;
}

// A filter that writes its own answer and returns false to stop the request before the handler.
boost::asio::awaitable<bool> Deny(Request&, Response& s) {
  s.JsonError(401, "Unauthorized");
  co_return false;
}

// Handlers write these on a runtime thread while the test thread polls them, hence the atomics.
// They outlive each test, so a test that waits on one resets it first.
std::atomic<int> g_slow_outcome{0};  // 1: finished, 2: cancelled
std::atomic<bool> g_slow_started{false};

// Waits on a timer bound to the request's cancellation; "ms" sets the wait.
boost::asio::awaitable<void> Slow(Request& q, Response& s) {
  g_slow_started = true;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // Without ms the wait is ten seconds, far longer than a test takes to cancel it.
  timer.expires_after(std::chrono::milliseconds(std::stoi(std::string(q.QueryFirst("ms").value_or("10000")))));
  // as_tuple returns the cancellation as an error code. Thrown as an exception, it would skip the
  // line that records the outcome.
  auto [ec] = co_await timer.async_wait(boost::asio::bind_cancellation_slot(
      q.Ctx().Slot(), boost::asio::as_tuple(boost::asio::use_awaitable)));
  g_slow_outcome = ec ? 2 : 1;
  s.Json(200, "{}");
}

// "count" pieces of "size" bytes each (the piece's number as a letter); the
// piece numbered "fail" (from 1) fails instead.
class Pieces final : public BodySource {
 public:
  Pieces(int count, std::size_t size, int fail) : count_(count), size_(size), fail_(fail) {}
  boost::asio::awaitable<Result<bool>> Next(std::string& out) override {
    ++made_;
    if (made_ == fail_) co_return Fail("piece failed");
    out.append(size_, static_cast<char>('a' + made_ % 26));
    co_return made_ < count_;
  }

 private:
  int count_;
  std::size_t size_;
  int fail_;
  int made_ = 0;
};

int QueryNumber(const Request& q, std::string_view key, int otherwise) {
  auto text = q.QueryFirst(key);
  return text ? std::stoi(std::string(*text)) : otherwise;
}

// The body "<" then the pieces, from a source after the handler has returned.
boost::asio::awaitable<void> Produce(Request& q, Response& s) {
  s.JsonBody(200).assign("<");
  s.rest = std::make_shared<Pieces>(QueryNumber(q, "count", 1),
                                    static_cast<std::size_t>(QueryNumber(q, "size", 1)),
                                    QueryNumber(q, "fail", 0));
  co_return;
}

// The live answer the last /api/live request opened, for the test to feed.
std::mutex g_live_mutex;
std::shared_ptr<LiveBody> g_live;

std::shared_ptr<LiveBody> CurrentLive() {
  std::lock_guard lock(g_live_mutex);
  return g_live;
}

// A live answer after the body "<": "behind" bytes at most unsent, the idle
// piece "." after "idle_ms" without a piece (none without it).
boost::asio::awaitable<void> Live(Request& q, Response& s) {
  LiveBodyOptions options;
  options.max_behind_bytes = static_cast<std::size_t>(QueryNumber(q, "behind", 1 << 20));
  options.idle_every = std::chrono::milliseconds(QueryNumber(q, "idle_ms", 0));
  options.idle_piece = ".";
  auto live = std::make_shared<LiveBody>(std::move(options));
  {
    std::lock_guard lock(g_live_mutex);
    g_live = live;
  }
  s.status = 200;
  s.content_type = "text/event-stream";
  s.written = true;
  s.body = "<";
  s.live = std::move(live);
  co_return;
}

constexpr std::string_view kLastingText = "bytes that outlive every request";

boost::asio::awaitable<void> Lasting(Request&, Response& s) {
  s.Lasting("text/plain", kLastingText);
  co_return;
}

// Reads a streamed body to its end and answers how many bytes it had.
boost::asio::awaitable<void> CountBody(Request& q, Response& s) {
  std::size_t bytes = 0;
  for (;;) {
    auto piece = co_await q.Stream()->Next();
    if (!piece) co_return s.Json(500, "{}");
    if (piece->empty()) break;
    bytes += piece->size();
  }
  s.Json(200, "{\"bytes\":" + std::to_string(bytes) + "}");
}

// Reads a streamed body with 800 ms of work after its first piece.
boost::asio::awaitable<void> CountBodySlowly(Request& q, Response& s) {
  std::size_t bytes = 0;
  for (bool first = true;; first = false) {
    auto piece = co_await q.Stream()->Next();
    if (!piece) co_return s.Json(500, "{}");
    if (piece->empty()) break;
    bytes += piece->size();
    if (first) {
      boost::asio::steady_timer work(co_await boost::asio::this_coro::executor,
                                     std::chrono::milliseconds(800));
      co_await work.async_wait(boost::asio::use_awaitable);
    }
  }
  s.Json(200, "{\"bytes\":" + std::to_string(bytes) + "}");
}

// Answers before reading a streamed body.
boost::asio::awaitable<void> Ignore(Request&, Response& s) {
  s.Json(200, "{}");
  co_return;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_.Start();
    EngineOptions options;
    options.mode = Mode::Test;
    options.max_body_bytes = 1024;
    options.send_budget_bytes = kBudget;
    Adjust(options);
    engine_ = std::make_unique<Engine>(runtime_, options);
    Group root = engine_->Root();
    root.GET("/health", Echo, "health");
    Group api = root.Sub("/api");
    Group open = api.Sub("/");
    open.GET("/items/:id", Echo, "item");
    open.POST("/items", Echo, "create");
    open.GET("/boom", Throw, "boom");
    open.GET("/slow", Slow, "slow");
    open.GET("/produce", Produce, "produce");
    open.GET("/lasting", Lasting, "lasting");
    open.GET("/live", Live, "live");
    open.HandleStreamed("POST", "/upload", CountBody, "upload", kStreamedBound);
    open.HandleStreamed("POST", "/ignore", Ignore, "ignore", kStreamedBound);
    open.HandleStreamed("POST", "/slow-upload", CountBodySlowly, "slow-upload", 1 << 20);
    Group closed = api.Sub("/closed", {Deny});
    closed.GET("/x", Echo, "never");
    ASSERT_TRUE(engine_->Listen("127.0.0.1", "0"));
    served_ = boost::asio::co_spawn(runtime_.Io(0), engine_->Serve(), boost::asio::use_future);
  }
  // Options a derived fixture changes.
  virtual void Adjust(EngineOptions&) {}

  void TearDown() override {
    ShutDown(std::chrono::seconds(1));
    runtime_.Release();
    runtime_.Join();
  }

  // Runs the engine's shutdown and waits for it to complete.
  void ShutDown(std::chrono::steady_clock::duration drain) {
    boost::asio::co_spawn(runtime_.Io(0), engine_->Shutdown({}, drain), boost::asio::use_future).get();
  }

  // The caller owns the returned descriptor and must close it. The check is an EXPECT because
  // ASSERT macros need a function returning void.
  int Connect() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(engine_->Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  // Sends raw bytes and reads until the server closes the connection.
  std::string Exchange(const std::string& bytes) {
    int fd = Connect();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // A send may take only part of the bytes, hence the loop. If the server has already answered
      // and closed, MSG_NOSIGNAL turns the SIGPIPE that would end the process into an error, and
      // whatever answer arrived is still read below.
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero means the server closed and a negative value means an error. Nothing else ends the
      // loop, so the bytes sent must make the server close the connection.
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  }

  // Connection: close is what lets Exchange return. The extra text goes between two header lines,
  // so it must be whole lines, each ending in CRLF.
  static std::string Get(std::string_view target, std::string_view extra = "") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) +
           "Connection: close\r\n\r\n";
  }

  static constexpr std::size_t kBudget = 100;
  static constexpr std::size_t kStreamedBound = 4096;
  // Declared before the engine built on it, so it is destroyed after that engine.
  Runtime runtime_{1, 1};
  std::unique_ptr<Engine> engine_;
  std::future<Result<void>> served_;
};

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST_F(EngineTest, Answers) {
  struct Case {
    std::string request;
    std::vector<std::string_view> parts;
  };
  const Case cases[] = {
      {Get("/nowhere"),
       {"HTTP/1.1 404 Not Found\r\n", "Content-Type: text/plain\r\n", "Content-Length: 18\r\n",
        "\r\n\r\n404 page not found"}},
      {"OPTIONS /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
       {"HTTP/1.1 404 Not Found\r\n"}},
      {Get("/api/items/7/?q=a+b"),
       {"HTTP/1.1 301 Moved Permanently\r\n", "Location: /api/items/7?q=a+b\r\n",
        "Content-Type: text/html; charset=utf-8\r\n", "Moved Permanently</a>"}},
      {"POST /api/items/?x=1 HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
       {"HTTP/1.1 307 Temporary Redirect\r\n", "Location: /api/items?x=1\r\n"}},
      {Get("/api/items/1", "Authorization: first\r\nAUTHORIZATION: second\r\n"),
       {"\"auth\":\"first\""}},
      {Get("/api/items/1", "Authorization:\tBearer x\t\r\n"), {"\"auth\":\"Bearer x\""}},
      {Get("/api/items/1", "Authorization: \t \r\n"), {"\"auth\":\"\""}},
      {Get("/api/items/%41b?q=hello+world", "Authorization:   Bearer abc  \r\n"),
       {"HTTP/1.1 200 OK\r\n", "Content-Type: application/json; charset=utf-8\r\n",
        "{\"id\":\"Ab\",\"q\":\"hello world\",\"auth\":\"Bearer abc\"}"}},
      {"POST /api/items HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x'),
       {"HTTP/1.1 413 ", "Connection: close\r\n", "{\"error\":\"Request body too large\"}"}},
      {Get("/api/boom"), {"HTTP/1.1 500 Internal Server Error\r\n", "Content-Length: 0\r\n"}},
      {Get("/api/closed/x"), {"HTTP/1.1 401 Unauthorized\r\n", "{\"error\":\"Unauthorized\"}"}},
      {"GET /health HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(20000, 'y') + "\r\n\r\n",
       {"HTTP/1.1 431 "}},
      {"POST /api/items HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
           std::string(40000, 'e'),
       {"HTTP/1.1 400 ", "Connection: close\r\n"}},
      {"POST /api/items HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       {"HTTP/1.1 501 ", "Connection: close\r\n"}},
  };
  for (const auto& c : cases) {
    std::string answer = Exchange(c.request);
    for (auto part : c.parts) EXPECT_TRUE(Has(answer, part)) << part << "\n--- got:\n" << answer;
    // Whoever wrote the answer (a handler, the router, the recovery, the
    // engine refusing a request), it forbids content sniffing.
    EXPECT_TRUE(Has(answer, "\r\nX-Content-Type-Options: nosniff\r\n")) << answer;
  }
}

// The head and the body of an answer; a chunked one decoded, with whether its
// last chunk came.
struct Decoded {
  std::string head, body;
  bool chunked = false, complete = false;
};

Decoded Decode(const std::string& answer) {
  Decoded d;
  const auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return d;
  d.head = answer.substr(0, end + 2);
  std::string_view rest = std::string_view(answer).substr(end + 4);
  d.chunked = Has(d.head, "Transfer-Encoding: chunked\r\n");
  if (!d.chunked) {
    d.body = std::string(rest);
    d.complete = true;
    return d;
  }
  for (;;) {
    const auto line_end = rest.find("\r\n");
    if (line_end == std::string_view::npos) return d;
    const std::size_t size = std::stoul(std::string(rest.substr(0, line_end)), nullptr, 16);
    rest.remove_prefix(line_end + 2);
    if (rest.size() < size + 2 || rest.substr(size, 2) != "\r\n") return d;
    if (size == 0) {
      d.complete = rest.size() == 2;
      return d;
    }
    d.body.append(rest.substr(0, size));
    rest.remove_prefix(size + 2);
  }
}

std::string PiecesText(int count, std::size_t size) {
  std::string text = "<";
  for (int made = 1; made <= count; ++made) text.append(size, static_cast<char>('a' + made % 26));
  return text;
}

// A body with a rest: whole with its length when it ends within the send
// budget, else in chunks of about the budget that decode to the same bytes;
// a failing piece cuts the answer short (no last chunk, or no answer when
// nothing was sent yet); bytes that outlive the request go out as they are.
TEST_F(EngineTest, BodiesWithARestAndLastingBodies) {
  struct Case {
    std::string target;
    bool answered, chunked, complete;
    std::string body;
  };
  const Case cases[] = {
      {"/api/produce?count=3&size=10", true, false, true, PiecesText(3, 10)},
      {"/api/produce?count=1&size=99", true, false, true, PiecesText(1, 99)},
      {"/api/produce?count=2&size=99", true, true, true, PiecesText(2, 99)},
      {"/api/produce?count=40&size=7", true, true, true, PiecesText(40, 7)},
      // Ended by its first piece: held whole already, so sent with its length.
      {"/api/produce?count=1&size=5000", true, false, true, PiecesText(1, 5000)},
      {"/api/produce?count=2&size=5000", true, true, true, PiecesText(2, 5000)},
      {"/api/produce?count=40&size=7&fail=30", true, true, false, PiecesText(28, 7)},
      {"/api/produce?count=40&size=7&fail=3", false, false, false, ""},
      {"/api/lasting", true, false, true, std::string(kLastingText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string answer = Exchange(Get(c.target));
    if (!c.answered) {
      EXPECT_EQ(answer, "");
      continue;
    }
    const Decoded d = Decode(answer);
    EXPECT_TRUE(Has(d.head, "HTTP/1.1 200 OK\r\n")) << d.head;
    EXPECT_EQ(d.chunked, c.chunked);
    EXPECT_EQ(Has(d.head, "Content-Length: "), !c.chunked);
    if (!c.chunked) {
      EXPECT_TRUE(Has(d.head, "Content-Length: " + std::to_string(c.body.size()) + "\r\n"));
    }
    EXPECT_EQ(d.complete, c.complete);
    if (c.complete) {
      EXPECT_EQ(d.body, c.body);
    } else {
      // What came is a start of the body, no longer than the pieces before
      // the failing one.
      EXPECT_LE(d.body.size(), c.body.size());
      EXPECT_EQ(d.body, c.body.substr(0, d.body.size()));
    }
  }
}

// Chunks stay near the budget: each holds less than the budget and one piece.
TEST_F(EngineTest, ChunksStayWithinTheBudgetAndAPiece) {
  const std::string answer = Exchange(Get("/api/produce?count=50&size=30"));
  std::string_view rest = std::string_view(answer).substr(answer.find("\r\n\r\n") + 4);
  int chunks = 0;
  while (!rest.empty()) {
    const auto line_end = rest.find("\r\n");
    ASSERT_NE(line_end, std::string_view::npos);
    const std::size_t size = std::stoul(std::string(rest.substr(0, line_end)), nullptr, 16);
    EXPECT_LT(size, kBudget + 30);
    rest.remove_prefix(line_end + 2 + size + 2);
    ++chunks;
    if (size == 0) break;
  }
  EXPECT_GT(chunks, 10);
  EXPECT_TRUE(rest.empty());
}

std::string Chunked(std::size_t chunks, std::size_t size) {
  std::string body;
  for (std::size_t i = 0; i < chunks; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    body.append(line).append(size, 'c').append("\r\n");
  }
  return body + "0\r\n\r\n";
}

// A streamed route takes a body past the engine's bound of 1024, up to its
// own; past it, the engine answers 413 whether the length was declared or
// the chunks only grew, and a connection whose body was left unread closes.
TEST_F(EngineTest, StreamedBodiesHaveTheirRoutesBound) {
  const std::string post = "POST /api/upload HTTP/1.1\r\nHost: t\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n";
  struct Case {
    std::string request;
    std::vector<std::string_view> parts;
  };
  const Case cases[] = {
      {post + "Content-Length: 3000\r\nConnection: close\r\n\r\n" + std::string(3000, 'x'),
       {"HTTP/1.1 200 ", "{\"bytes\":3000}"}},
      {chunked + "Connection: close\r\n\r\n" + Chunked(3, 1000), {"HTTP/1.1 200 ", "{\"bytes\":3000}"}},
      {post + "Content-Length: 0\r\nConnection: close\r\n\r\n", {"HTTP/1.1 200 ", "{\"bytes\":0}"}},
      {post + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'x'),
       {"HTTP/1.1 413 ", "Connection: close\r\n", "{\"error\":\"Request body too large\"}"}},
      {chunked + "\r\n" + Chunked(5, 1000),
       {"HTTP/1.1 413 ", "Connection: close\r\n", "{\"error\":\"Request body too large\"}"}},
      {chunked + "\r\n" + "zz\r\nabc\r\n", {"HTTP/1.1 400 ", "Connection: close\r\n"}},
      // Read whole, the next request on the connection is answered too.
      {post + "Content-Length: 2000\r\n\r\n" + std::string(2000, 'x') + Get("/health"),
       {"{\"bytes\":2000}", "{\"id\":\"\",\"q\":\"\",\"auth\":\"\"}"}},
      // Left unread, it is not taken for a request.
      {"POST /api/ignore HTTP/1.1\r\nHost: t\r\nContent-Length: 2000\r\n\r\n" +
           std::string(2000, 'x'),
       {"HTTP/1.1 200 ", "Connection: close\r\n"}},
  };
  for (const auto& c : cases) {
    const std::string answer = Exchange(c.request);
    for (auto part : c.parts) EXPECT_TRUE(Has(answer, part)) << part << "\n--- got:\n" << answer;
  }
  // A client that waits for "100 Continue" gets it once the handler reads.
  const int fd = Connect();
  const std::string head = post + "Content-Length: 10\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string answer;
  char buf[4096];
  while (!Has(answer, "\r\n\r\n")) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    answer.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(answer, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(::send(fd, "0123456789", 10, MSG_NOSIGNAL), 10);
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_TRUE(Has(answer, "{\"bytes\":10}")) << answer;
  // The other routes keep the engine's bound.
  EXPECT_TRUE(Has(Exchange("POST /api/items HTTP/1.1\r\nHost: t\r\nContent-Length: 2000\r\n\r\n" +
                           std::string(2000, 'x')),
                  "HTTP/1.1 413 "));
}

// The read time-out counts the client's time, not the handler's work
// between the pieces of a body it reads as it arrives.
class ShortReadTimeoutTest : public EngineTest {
 protected:
  void Adjust(EngineOptions& options) override { options.read_timeout_seconds = 1; }
};

// The client sends the rest of its body 1.4 s after the request began: past
// the 1 s read time-out from the start, but it was waited for only 0.6 s
// of it, the handler working the other 0.8 s.
TEST_F(ShortReadTimeoutTest, AStreamedBodyIsNotCutShortByItsHandlersWork) {
  const int fd = Connect();
  const std::string head =
      "POST /api/slow-upload HTTP/1.1\r\nHost: t\r\nContent-Length: 20\r\nConnection: close\r\n\r\n";
  const std::string first = head + "0123456789";
  ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
  // The client's own slowness is what is under test here.
  std::this_thread::sleep_for(std::chrono::milliseconds(1400));
  ASSERT_EQ(::send(fd, "0123456789", 10, MSG_NOSIGNAL), 10);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_TRUE(Has(answer, "{\"bytes\":20}")) << answer;
}

TEST_F(EngineTest, ServerErrorHasEmptyBody) {
  std::string answer = Exchange(Get("/api/boom"));
  auto end = answer.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  // The blank line is four bytes long, so an answer ending at end + 4 carries nothing after its
  // headers.
  EXPECT_EQ(answer.size(), end + 4);
}

TEST_F(EngineTest, PipelinedRequestsAnsweredInOrder) {
  std::string requests;
  for (const char* id : {"one", "two", "three"}) {
    // The first three requests leave the connection open; only the fourth, built by Get, asks to
    // close it. All four are sent before any answer is read.
    requests += "GET /api/items/" + std::string(id) + " HTTP/1.1\r\nHost: t\r\n\r\n";
  }
  requests += Get("/api/items/four");
  std::string answer = Exchange(requests);
  std::size_t at = 0;
  for (const char* id : {"one", "two", "three", "four"}) {
    // Each search starts at the previous match, so an answer that came too early is not found.
    auto found = answer.find("\"id\":\"" + std::string(id) + "\"", at);
    ASSERT_NE(found, std::string::npos) << id << "\n" << answer;
    at = found;
  }
}

// Polls until the condition holds; the bound only keeps a broken build from hanging.
template <class F>
bool Eventually(F condition) {
  // At most 2000 sleeps of 5 ms, about ten seconds. The condition is tested once more afterwards,
  // so a change during the last sleep still counts.
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return condition();
}

TEST_F(EngineTest, ClientLeavingCancelsTheRequest) {
  // A value left by an earlier test would end the wait below at once.
  g_slow_outcome = 0;
  int fd = Connect();
  std::string request = "GET /api/slow HTTP/1.1\r\nHost: t\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Gives the engine time to read the request and enter the handler, so that the close arrives
  // during the timer wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::close(fd);
  ASSERT_TRUE(Eventually([] { return g_slow_outcome.load() != 0; }));
  EXPECT_EQ(g_slow_outcome.load(), 2);
}

TEST_F(EngineTest, ShutdownLetsRequestsInFlightFinish) {
  g_slow_outcome = 0;
  g_slow_started = false;
  std::string answer;
  // Exchange blocks until the server closes, so it needs its own thread. The answer may be read
  // only after the join.
  std::thread client([&] { answer = Exchange(Get("/api/slow?ms=200")); });
  // Shutdown must not begin before the handler runs, or there would be no request in flight to
  // wait for.
  ASSERT_TRUE(Eventually([] { return g_slow_started.load(); }));
  // The five-second allowance is well above the 200 ms wait, so the handler ends by itself and
  // records 1.
  ShutDown(std::chrono::seconds(5));
  client.join();
  EXPECT_EQ(g_slow_outcome.load(), 1);
  EXPECT_TRUE(Has(answer, "HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(Has(answer, "Connection: close\r\n"));
  // Waits for Serve to end and checks that it reports success. A future can be read only once.
  EXPECT_TRUE(served_.get());
}

TEST_F(EngineTest, ShutdownPastTheDeadlineCancelsWhatIsLeft) {
  g_slow_outcome = 0;
  g_slow_started = false;
  std::thread client([&] { Exchange(Get("/api/slow?ms=10000")); });
  ASSERT_TRUE(Eventually([] { return g_slow_started.load(); }));
  // 50 ms is far less than the ten-second wait, so only cancellation can end the handler in time.
  ShutDown(std::chrono::milliseconds(50));
  // Shutdown completes only once the cancelled request has ended.
  EXPECT_EQ(g_slow_outcome.load(), 2);
  client.join();
}

// The count of answers with status for method and route in stats.
std::int64_t Answered(const EngineStats& stats, std::string_view method, std::string_view route,
                      unsigned status) {
  // A missing entry and a missing status both give 0, which lets a table row with count 0 check
  // that nothing was counted.
  for (const auto& entry : stats.routes) {
    if (entry.method != method || entry.route != route) continue;
    for (const auto& [code, count] : entry.statuses) {
      if (code == status) return count;
    }
  }
  return 0;
}

TEST_F(EngineTest, StatsCountRouteTemplatesAndStatuses) {
  // Ids 0 and 1 must land in one entry, under the template /api/items/:id.
  for (int i = 0; i < 2; ++i) Exchange(Get("/api/items/" + std::to_string(i)));
  Exchange(Get("/api/boom"));
  Exchange(Get("/api/closed/x"));
  Exchange(Get("/api/items/7/"));  // redirected: no route took it
  Exchange(Get("/nowhere"));
  Exchange("DELETE /nowhere HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  // An unknown method is counted as other, whereas the DELETE above keeps its own name.
  Exchange("BREW /pot HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  const EngineStats stats = engine_->Stats();
  // The route stopped by its filter still counts under its own template, with status 401. Requests
  // that reached no route share the label unmatched.
  const struct {
    std::string_view method, route;
    unsigned status;
    std::int64_t count;
  } cases[] = {
      {"GET", "/api/items/:id", 200, 2}, {"GET", "/api/boom", 500, 1},
      {"GET", "/api/closed/x", 401, 1},  {"GET", "unmatched", 301, 1},
      {"GET", "unmatched", 404, 1},      {"DELETE", "unmatched", 404, 1},
      {"other", "unmatched", 404, 1},    {"GET", "/health", 200, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Answered(stats, c.method, c.route, c.status), c.count)
        << c.method << " " << c.route << " " << c.status;
  }
  for (const auto& entry : stats.routes) {
    EXPECT_TRUE(entry.route == "unmatched" || entry.route.starts_with("/")) << entry.route;
    if (entry.route == "/api/items/:id") {
      EXPECT_EQ(entry.latency.Count(), 2);
    }
  }
  EXPECT_EQ(stats.in_flight, 0);
  EXPECT_FALSE(engine_->Draining());
  ShutDown(std::chrono::seconds(1));
  EXPECT_TRUE(engine_->Draining());
}

// Opens /api/live with query and gives the socket once the handler has
// made its answer.
int OpenLive(int fd, std::string_view query) {
  {
    std::lock_guard lock(g_live_mutex);
    g_live.reset();
  }
  const std::string request = "GET /api/live" + std::string(query) + " HTTP/1.1\r\nHost: t\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  EXPECT_TRUE(Eventually([] { return CurrentLive() != nullptr; }));
  return fd;
}

// Reads until the server closes the connection.
std::string ReadToClose(int fd) {
  std::string answer;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Reads until the body so far holds part.
std::string ReadUntil(int fd, std::string_view part) {
  std::string answer;
  char buf[4096];
  while (!Has(Decode(answer).body, part)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  return answer;
}

// A live answer: chunked, each piece sent as it is pushed, the idle piece
// after a quiet spell, ended by its producer or by falling behind (what was
// held is dropped); the connection closes after it.
TEST_F(EngineTest, LiveAnswersCarryPiecesUntilTheyEnd) {
  {
    int fd = OpenLive(Connect(), "");
    auto live = CurrentLive();
    ASSERT_TRUE(live->Push("ab"));
    const std::string first = ReadUntil(fd, "ab");
    ASSERT_TRUE(live->Push("cd"));
    live->End();
    EXPECT_FALSE(live->Push("late"));
    const std::string all = first + ReadToClose(fd);
    const Decoded d = Decode(all);
    EXPECT_TRUE(d.chunked);
    EXPECT_TRUE(d.complete) << all;
    EXPECT_TRUE(Has(d.head, "Connection: close\r\n"));
    EXPECT_EQ(d.body, "<abcd");
  }
  {
    int fd = OpenLive(Connect(), "?behind=8");
    auto live = CurrentLive();
    const std::string first = ReadUntil(fd, "<");
    // A piece larger than the bound: what the socket has not taken counts,
    // and the kernel's buffers would take many small ones first.
    EXPECT_FALSE(live->Push("123456789"));
    EXPECT_TRUE(live->Ended());
    const Decoded d = Decode(first + ReadToClose(fd));
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.body, "<");
  }
  {
    int fd = OpenLive(Connect(), "?idle_ms=10");
    auto live = CurrentLive();
    const std::string first = ReadUntil(fd, "..");
    live->End();
    const Decoded d = Decode(first + ReadToClose(fd));
    EXPECT_TRUE(d.complete);
    EXPECT_TRUE(d.body.starts_with("<.."));
  }
}

// What is being written counts as behind too, until it has gone out.
TEST_F(EngineTest, ALiveAnswerBeingWrittenCountsAsBehind) {
  int fd = OpenLive(Connect(), "?behind=50331648");
  auto live = CurrentLive();
  ReadUntil(fd, "<");
  ASSERT_TRUE(live->Push(std::string(32 << 20, 'x')));
  // The connection holds it for writing; a client that reads nothing keeps
  // it there.
  ASSERT_TRUE(Eventually([this] { return engine_->Stats().streaming_held_bytes >= (32 << 20); }));
  EXPECT_FALSE(live->Push(std::string(20 << 20, 'y')));
  EXPECT_TRUE(live->Ended());
  ::close(fd);
}

TEST_F(EngineTest, ClientLeavingEndsALiveAnswer) {
  int fd = OpenLive(Connect(), "");
  auto live = CurrentLive();
  ReadUntil(fd, "<");
  ::close(fd);
  EXPECT_TRUE(Eventually([&live] { return live->Ended(); }));
}

// Shutdown ends a live answer as its drain starts (with the answer's end),
// rather than waiting for it until the deadline cancels it.
TEST_F(EngineTest, ShutdownEndsALiveAnswerAtTheStartOfTheDrain) {
  int fd = OpenLive(Connect(), "");
  std::string answer = ReadUntil(fd, "<");
  std::thread client([&] { answer += ReadToClose(fd); });
  ShutDown(std::chrono::seconds(60));
  client.join();
  const Decoded d = Decode(answer);
  EXPECT_TRUE(d.complete);
  EXPECT_TRUE(served_.get());
}

class LiveTimeoutTest : public EngineTest {
 protected:
  void Adjust(EngineOptions& options) override {
    options.header_timeout_seconds = 1;
    options.idle_timeout_seconds = 1;
    options.write_timeout_seconds = 1;
  }
};

// The write time-out ends a live answer whose client stops reading: a piece
// far larger than the kernel's buffers never goes out whole.
TEST_F(LiveTimeoutTest, AClientThatStopsReadingIsLetGo) {
  int fd = OpenLive(Connect(), "?behind=67108864");
  auto live = CurrentLive();
  ReadUntil(fd, "<");
  ASSERT_TRUE(live->Push(std::string(32 << 20, 'x')));
  EXPECT_TRUE(Eventually([&live] { return live->Ended(); }));
  ::close(fd);
}

TEST_F(EngineTest, StatsShowARequestInFlight) {
  g_slow_started = false;
  auto caller = std::async(std::launch::async, [this] { return Exchange(Get("/api/slow?ms=300")); });
  while (!g_slow_started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Must be read within the handler's 300 ms wait, while the request is still counted.
  EXPECT_EQ(engine_->Stats().in_flight, 1);
  EXPECT_GE(engine_->Stats().open_connections, 1);
  // Returns once the server has closed the connection; after that the count must be back to 0.
  caller.get();
  EXPECT_EQ(engine_->Stats().in_flight, 0);
}

TEST_F(EngineTest, SecondListenerOnTheSamePortFails) {
  // This engine has no routes and never serves; only its Listen matters, and the failure comes
  // back as a result whose message mentions bind.
  Engine other(runtime_, EngineOptions{.mode = Mode::Test});
  auto result = other.Listen("127.0.0.1", std::to_string(engine_->Port()));
  ASSERT_FALSE(result);
  EXPECT_TRUE(Has(result.error().message, "bind"));
}

TEST(Recovery, ReportMasksAuthorization) {
  // The report needs only a request object, so it is filled in directly, without a socket or the
  // fixture.
  Request request;
  RequestAccess::SetLine(request, "GET", "/x?y=1", "/x", "y=1");
  RequestAccess::Headers(request) = {{"authorization", "Bearer secret"}, {"Accept", "*/*"}};
  // With true the report includes the request line and headers. The authorization value becomes an
  // asterisk, while its name and the other header stay readable.
  std::string debug = RecoveryReport(request, "boom", true);
  EXPECT_TRUE(Has(debug, "[Recovery] "));
  EXPECT_TRUE(Has(debug, "panic recovered:\nGET /x?y=1 HTTP/1.1\r\nauthorization: *\r\nAccept: */*\r\n"));
  EXPECT_TRUE(Has(debug, "\nboom\n"));
  EXPECT_FALSE(Has(debug, "secret"));
  // With false the headers are left out but the cause remains.
  std::string release = RecoveryReport(request, "boom", false);
  EXPECT_FALSE(Has(release, "Accept"));
  EXPECT_TRUE(Has(release, "boom"));
  // A broken pipe message gets a shorter form even with true: no [Recovery] tag, and the message
  // comes directly before the request line.
  std::string broken = RecoveryReport(request, "write: broken pipe", true);
  EXPECT_FALSE(Has(broken, "[Recovery]"));
  EXPECT_TRUE(Has(broken, "write: broken pipe\nGET /x?y=1"));
}

}  // namespace
}  // namespace kb::http
