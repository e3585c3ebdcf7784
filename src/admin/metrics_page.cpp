// The figures of the metrics page, in families of the text format. Names
// carry the service's prefix, except the process_* ones the Prometheus
// conventions fix.
#include "admin/metrics_page.hpp"

#include <string_view>

#include "admin/process_stats.hpp"
#include "metrics/text_format.hpp"

#ifndef KB_VERSION
// Stands in only when the build command defines no KB_VERSION, so the build_info sample below has
// a version label either way.
#define KB_VERSION "unknown"
#endif

namespace kb::admin {

namespace asio = boost::asio;

namespace {

// Ends in the underscore that joins it to a name, so the suffixes passed to Prefixed start without
// one: "http_requests_total" becomes "kelmo_brel_core_http_requests_total".
constexpr std::string_view kPrefix = "kelmo_brel_core_";

// The service's name for a metric.
std::string Prefixed(std::string_view name) { return std::string(kPrefix).append(name); }

// Writes from one EngineStats reading taken by the caller, so the counters, histograms and gauges
// here come from the same call. The text format wants the samples of a family together under its
// heading, which is why the routes are walked twice, once for each family, instead of once for
// both.
void WriteRequests(metrics::TextWriter& out, const http::EngineStats& api) {
  const std::string requests = Prefixed("http_requests_total");
  out.Family(requests, "counter", "HTTP requests answered, by method, route template and status.");
  for (const auto& route : api.routes) {
    for (const auto& [status, count] : route.statuses) {
      // Status 0 is not an HTTP status; its count is published under the label "other". A real one
      // is written as its digits, so 404 becomes "404".
      const std::string code = status == 0 ? "other" : std::to_string(status);
      out.Sample(requests, {{"method", route.method}, {"route", route.route}, {"status", code}},
                 count);
    }
  }
  const std::string latency = Prefixed("http_request_duration_seconds");
  out.Family(latency, "histogram", "Time from routing a request to its answer being ready.");
  // Latency is kept per route and not per status, so these series carry method and route alone and
  // cannot be split by outcome.
  for (const auto& route : api.routes) {
    out.Histogram(latency, {{"method", route.method}, {"route", route.route}}, route.latency);
  }
  const std::string open = Prefixed("http_open_connections");
  out.Family(open, "gauge", "Client connections open on the API listener.");
  out.Sample(open, {}, api.open_connections);
  const std::string flight = Prefixed("http_requests_in_flight");
  out.Family(flight, "gauge", "API requests being handled now.");
  out.Sample(flight, {}, api.in_flight);
  const std::string streaming = Prefixed("http_streaming_answers");
  out.Family(streaming, "gauge", "API answers being sent as they are produced.");
  out.Sample(streaming, {}, api.streaming_answers);
  const std::string held = Prefixed("http_streaming_held_bytes");
  out.Family(held, "gauge", "Bytes of those answers that the connections hold now.");
  out.Sample(held, {}, api.streaming_held_bytes);
}

// Each row of the table becomes a family with a single unlabelled sample, so a new pool gauge
// needs a row here and nothing in the loop. The suffix is published as part of the metric name:
// changing one breaks the dashboards and alerts that query it.
void WritePool(metrics::TextWriter& out, const database::PoolStats& pool) {
  const struct {
    std::string_view suffix;
    std::string_view help;
    std::size_t value;
  } gauges[] = {
      {"db_pool_idle_connections", "Database connections open and free.", pool.idle},
      {"db_pool_busy_connections",
       "Database connections running a statement, held by a transaction or being opened.",
       pool.busy},
      {"db_pool_waiting_statements", "Statements waiting for a free database connection.",
       pool.waiting},
      {"db_pool_pipelined_statements",
       "Statements in flight on database connections shared in pipeline mode.", pool.pipelined},
      {"db_pool_max_connections", "The bound on open database connections (DB_MAX_CONNS).",
       pool.bound},
  };
  for (const auto& gauge : gauges) {
    const std::string full = Prefixed(gauge.suffix);
    out.Family(full, "gauge", gauge.help);
    // The pool's figures are std::size_t, and the cast makes them the signed 64-bit integers that
    // the other integer samples use.
    out.Sample(full, {}, static_cast<std::int64_t>(gauge.value));
  }
}

// Statement figures carry no SQL text or store name as a label: one histogram covers them all, and
// failures are split by kind alone, which keeps the number of series fixed.
void WriteStatements(metrics::TextWriter& out, const StatementMetrics& statements) {
  const std::string durations = Prefixed("db_statement_duration_seconds");
  out.Family(durations, "histogram",
             "Time from sending a statement (waiting for a connection included) to its result.");
  out.Histogram(durations, {}, statements.Durations());
  const std::string errors = Prefixed("db_statement_errors_total");
  out.Family(errors, "counter", "Statements that failed, by kind of failure.");
  const auto kinds = StatementMetrics::Kinds();
  // The index ties a label to its counter: kinds[i] names what Errors(i) counts, so both must keep
  // the same order. Kinds with a count of zero are passed on too, so a rate can be taken from a
  // series before its first failure.
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    out.Sample(errors, {{"kind", kinds[i]}}, statements.Errors(i));
  }
}

// Queued and running jobs are two samples of one family, told apart by the state label, so their
// sum can be set against the bound: 3 queued and 2 running are 5 jobs.
void WriteHashing(metrics::TextWriter& out, const password::HashingQueue::Stats& queue) {
  const std::string jobs = Prefixed("password_hashing_jobs");
  out.Family(jobs, "gauge", "Password hashes and checks accepted, by state.");
  out.Sample(jobs, {{"state", "queued"}}, static_cast<std::int64_t>(queue.queued));
  out.Sample(jobs, {{"state", "running"}}, static_cast<std::int64_t>(queue.running));
  const std::string bound = Prefixed("password_hashing_max_jobs");
  out.Family(bound, "gauge", "The bound on hashes queued or running (PASSWORD_HASH_QUEUE).");
  out.Sample(bound, {}, static_cast<std::int64_t>(queue.bound));
  const std::string refused = Prefixed("password_hashing_refused_total");
  out.Family(refused, "counter", "Hashes refused at the bound (answered 503).");
  out.Sample(refused, {}, static_cast<std::int64_t>(queue.refused));
}

// CPU time and start time are doubles, since they hold fractions of a second; the other three are
// whole counts.
void WriteProcess(metrics::TextWriter& out, const ProcessStats& process) {
  out.Family("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
  out.Sample("process_cpu_seconds_total", {}, process.cpu_seconds);
  out.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  out.Sample("process_resident_memory_bytes", {}, process.resident_bytes);
  out.Family("process_open_fds", "gauge", "Number of open file descriptors.");
  out.Sample("process_open_fds", {}, process.open_fds);
  out.Family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
  out.Sample("process_max_fds", {}, process.max_fds);
  out.Family("process_start_time_seconds", "gauge",
             "Start time of the process since unix epoch in seconds.");
  out.Sample("process_start_time_seconds", {}, process.start_time_seconds);
}

}  // namespace

// The sources are read one after another, with suspensions between them, so the page is not a
// snapshot of a single instant. The parameter is a reference held across those suspensions: the
// caller must keep the Sources alive until the coroutine ends, as the listener does by passing its
// own member.
asio::awaitable<std::string> RenderMetrics(const Sources& sources) {
  metrics::TextWriter out;
  const std::string build = Prefixed("build_info");
  out.Family(build, "gauge", "The running build; the value is always 1.");
  // The information is in the version label; the constant 1 lets a query multiply by this series
  // to attach the version to another.
  out.Sample(build, {{"version", KB_VERSION}}, std::int64_t{1});

  WriteRequests(out, sources.api->Stats());
  WritePool(out, co_await sources.db->Stats());
  WriteStatements(out, *sources.statements);
  WriteHashing(out, sources.hashing->Snapshot());

  auto read = [] { return ReadProcessStats(); };
  // When the process figures cannot be read, their families are left out and the rest of the page
  // is still served.
  if (auto process = co_await OffloadBlocking(sources.runtime->Blocking(), std::move(read))) {
    WriteProcess(out, *process);
  }
  co_return out.Take();
}

}  // namespace kb::admin
