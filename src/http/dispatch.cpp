// Request dispatch, access log and recovery.
#include "http/dispatch.hpp"

#include <chrono>
#include <exception>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/access_log.hpp"
#include "http/path.hpp"
#include "http/recovery.hpp"
#include "http/request_access.hpp"
#include "http/streamed_body.hpp"
#include "logger/output.hpp"

namespace kb::http {
namespace {

// Takes one parsed request from route lookup to a finished response. Dispatch matches the path,
// and on a miss tries the same path with its trailing slash toggled. It then runs the route's
// filters and handler, or a plain 404, through RunChain, which hands back an escaped exception as
// text. Afterwards it settles faults and body errors, records metrics and appends an access line.
// Those lines gather in a per-thread buffer that FlushAccessLines empties, so the executor used
// for posting must run on the thread that filled it.
constexpr std::string_view kNotFound = "404 page not found";

// GET and HEAD also get a small HTML link; other methods get only the status and Location. The
// location is HTML-escaped in the body because it sits inside a quoted attribute, while the header
// carries it unchanged.
void WriteRedirect(Response& response, std::string_view method, const Redirect& redirect) {
  response.status = redirect.status;
  response.headers.emplace_back("Location", redirect.location);
  if (method == "GET" || method == "HEAD") {
    response.content_type = "text/html; charset=utf-8";
    response.body.append("<a href=\"");
    for (char c : redirect.location) {
      switch (c) {
        case '<': response.body.append("&lt;"); break;
        case '>': response.body.append("&gt;"); break;
        case '&': response.body.append("&amp;"); break;
        case '"': response.body.append("&#34;"); break;
        case '\'': response.body.append("&#39;"); break;
        default: response.body.push_back(c);
      }
    }
    response.body.append("\">Moved Permanently</a>.\n\n");
    // 17 is the length of "Moved Permanently". With the statuses FindRedirect picks, this swap
    // happens for HEAD, which gets 307, and not for GET, which gets 301.
    if (redirect.status != 301) {
      response.body.replace(response.body.find("Moved Permanently"), 17, "Temporary Redirect");
    }
  }
  response.written = true;
}

// Access-log lines completed during one turn of a thread's event loop go out
// together: a flush is posted behind the handlers already queued, so each
// line still reaches standard output whole, with one write per turn rather
// than one per request.
struct PendingLines {
  std::string text;
  bool flush_posted = false;
};
thread_local PendingLines pending_lines;

}  // namespace

// Clearing the flag lets the next access line post a new flush. With an empty buffer nothing is
// written, so an extra call does no harm.
void FlushAccessLines() {
  if (!pending_lines.text.empty()) logger::WriteWhole(1, pending_lines.text);
  pending_lines.text.clear();
  pending_lines.flush_posted = false;
}

namespace {

void WriteAccessLine(const EngineCore& core, const Request& request, const Response& response,
                     std::string_view peer, std::chrono::nanoseconds latency,
                     const boost::asio::any_io_executor& executor) {
  AccessRecord record;
  record.stamp = LocalStampNow();
  record.status = response.status;
  record.latency = latency;
  record.client_ip = ClientIp(peer, core.options.trusted_proxies, request.Header("X-Forwarded-For"),
                              request.Header("X-Real-IP"));
  record.method = request.Method();
  record.path = request.Path();
  record.raw_query = request.RawQuery();
  record.errors = &response.errors;
  AppendAccessLine(pending_lines.text, record, core.log_colors);
  // Only the first line since the last flush posts one. If three requests finish before it runs,
  // the first posts, the other two just append, and all three lines leave in one write.
  if (!pending_lines.flush_posted) {
    pending_lines.flush_posted = true;
    boost::asio::post(executor, FlushAccessLines);
  }
}

// A request being handled, for the in-flight gauge, until it ends however.
struct InFlight {
  // The destructor lowers the gauge even if the coroutine is destroyed while suspended in a
  // handler. Copying is disabled because a copy would call End twice for one Begin.
  explicit InFlight(RequestMetrics& m) : metrics(m) { metrics.Begin(); }
  ~InFlight() { metrics.End(); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  RequestMetrics& metrics;
};

// Filters then handler; gives the fault text when something escaped.
boost::asio::awaitable<std::optional<std::string>> RunChain(const Route* route, Request& request,
                                                            Response& response) {
  try {
    if (route == nullptr) {
      response.status = 404;
      response.content_type = "text/plain";
      response.body.assign(kNotFound);
      response.written = true;
      co_return std::nullopt;
    }
    for (const auto& filter : route->filters) {
      // A filter that returns false ends the chain without a fault, so whatever it put in the
      // response stands as the answer.
      if (!co_await filter(request, response)) co_return std::nullopt;
    }
    co_await route->handler(request, response);
  } catch (const std::exception& fault) {
    co_return std::string(fault.what());
  } catch (...) {
    co_return std::string("unknown fault");
  }
  co_return std::nullopt;
}

}  // namespace

// Gives a redirect only if the toggled path matches a route for the same method. The forwarded
// prefix affects the location alone, not the match. With prefix "/api" and path "/users/", the
// joined text is "/api//users/" before toggling and cleaning.
std::optional<Redirect> FindRedirect(const Router& router, std::string_view method,
                                     std::string_view path, std::string_view raw_query,
                                     std::optional<std::string_view> forwarded_prefix) {
  if (path == "/" || path.empty() || method == "CONNECT") return std::nullopt;
  thread_local std::vector<std::string_view> values;
  std::string toggled = ToggleTrailingSlash(path);
  if (!router.Match(method, toggled, values)) return std::nullopt;

  std::string target;
  if (forwarded_prefix) {
    std::string prefix = CleanForwardedPrefix(*forwarded_prefix);
    if (!prefix.empty()) {
      target = ToggleTrailingSlash(prefix + "/" + std::string(path));
    }
  }
  if (target.empty()) target = std::move(toggled);
  // Clean the joined path but keep its trailing slash, if any.
  const bool trailing = target.back() == '/';
  std::string cleaned = CleanPath(target);
  if (cleaned.front() != '/') cleaned.insert(cleaned.begin(), '/');
  if (trailing && cleaned.back() != '/') cleaned.push_back('/');

  // 307 makes the client repeat the same method and body, which a 301 does not guarantee for a
  // POST.
  Redirect redirect{method == "GET" ? 301u : 307u, {}};
  AppendEscapedPath(redirect.location, cleaned);
  // The query is added after the path has been escaped, so it goes back exactly as the client sent
  // it.
  if (!raw_query.empty()) redirect.location.append("?").append(raw_query);
  return redirect;
}

// Returns false when the answer should not be sent because the connection broke or the request
// body was lost. A redirect returns early: it is counted in the metrics without a route id, but
// never enters the in-flight gauge or the access log.
boost::asio::awaitable<bool> Dispatch(const EngineCore& core, Request& request,
                                      Response& response, std::string_view peer) {
  // Shared by every request on this thread, so its contents must be used up before the first
  // co_await; another request may overwrite them while this one is suspended.
  thread_local std::vector<std::string_view> values;
  values.reserve(8);
  const Route* route = nullptr;
  const auto start = std::chrono::steady_clock::now();
  const std::optional<std::size_t> id = core.router.Match(request.Method(), request.Path(), values);
  if (id) {
    route = &core.routes[*id];
    auto& params = RequestAccess::Params(request);
    const auto& names = core.router.ParamNames(*id);
    params.reserve(names.size());
    // Names and values pair up by position, so Match must yield at least as many values as the
    // route has names.
    for (std::size_t i = 0; i < names.size(); ++i) params.emplace_back(names[i], values[i]);
  } else if (auto redirect = FindRedirect(core.router, request.Method(), request.Path(),
                                          request.RawQuery(),
                                          request.Header("X-Forwarded-Prefix"))) {
    core.debug.Redirect(redirect->status, request.Path(), redirect->location);
    WriteRedirect(response, request.Method(), *redirect);
    if (core.metrics != nullptr) {
      core.metrics->Record(std::nullopt, request.Method(), response.status,
                           std::chrono::steady_clock::now() - start);
    }
    co_return true;
  }

  std::optional<InFlight> in_flight;
  if (core.metrics != nullptr) in_flight.emplace(*core.metrics);
  std::optional<std::string> fault = co_await RunChain(route, request, response);
  bool deliver = true;
  if (fault) {
    logger::WriteWhole(2, RecoveryReport(request, *fault, core.options.mode == Mode::Debug));
    if (IsBrokenConnection(*fault)) {
      response.errors.push_back(*fault);
      deliver = false;
    } else if (!response.written) {
      response.status = 500;
      response.content_type = {};
      response.ClearBody();
      response.headers.clear();
      response.written = true;
    }
  }
  // A body read as it arrived that went past its bound, was framed badly or
  // was lost has the engine's answer, whatever the handler made of it.
  if (const auto* body = static_cast<const StreamedBody*>(request.Stream())) {
    if (body->End() == BodyEnd::Lost) deliver = false;
    WriteBodyRefusal(response, body->End());
  }
  const auto latency = std::chrono::steady_clock::now() - start;
  // Ends the in-flight count here rather than at scope exit, so the gauge has dropped before the
  // request is recorded as complete.
  in_flight.reset();
  if (core.metrics != nullptr) {
    // An answer the broken connection never got is counted with the status
    // it would have had.
    core.metrics->Record(id, request.Method(), response.status, latency);
  }
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  WriteAccessLine(core, request, response, peer, latency, executor);
  co_return deliver;
}

}  // namespace kb::http
