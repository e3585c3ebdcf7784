// The process entry: logger, configuration, database, assembly, the listener
// task, then wait for an interrupt or terminate signal and shut down. With
// arguments it runs one of the commands of cli/command.hpp instead.
//
// Lifetimes nest: the runtime is built first and destroyed last, so the
// database handle, the server and everything its coroutines refer to are
// gone only after the I/O threads have returned, which they do by themselves
// once the last connection has ended.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>

#include "api/server/server.hpp"
#include "cli/command.hpp"
#include "common/runtime.hpp"
#include "config/config.hpp"
#include "database/connect.hpp"
#include "http/client_ip.hpp"
#include "http/engine.hpp"
#include "logger/logger.hpp"
#include "migrate/schema_check.hpp"
#include "notify/notify.hpp"

namespace {

// Every connection takes a descriptor, and so does every database
// connection: take all the system allows this process.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Stops start-up when the database lacks a migration this binary's
// statements need (the unit's migrate step runs before the service); says
// whether it has migrations this binary does not know, which leave it
// serving but not ready, so a balancer moves to the instances of the newer
// release.
bool SchemaAhead(const kb::config::DatabaseConfig& database, kb::logger::Logger& log) {
  auto recorded = kb::migrate::RecordedVersions(database);
  if (!recorded) log.Fatal("Failed to check the database schema ", recorded.error());
  const auto comparison = kb::migrate::CompareSchema(kb::migrate::Embedded(), *recorded);
  if (comparison.firstMissing) {
    log.Fatal("Database schema lacks migration ", *comparison.firstMissing,
              "; run `kelmo-brel-core migrate` first");
  }
  if (comparison.unknown.empty()) return false;
  std::string versions;
  for (const std::string& version : comparison.unknown) {
    versions.append(versions.empty() ? "" : ", ").append(version);
  }
  log.Warn("Database schema has migrations this binary does not know (", versions,
           "): /ready answers 503 so that instances of the newer release serve");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kb;
  namespace asio = boost::asio;

  // A reader of standard output or error that goes away makes writes fail
  // with EPIPE, reported and survived, instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  // Large bodies and answers get mappings of their own, which go back to the
  // system when freed; glibc's sliding threshold would otherwise keep them in
  // the heap, where freed memory stays resident.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  if (argc > 1) return cli::Run({argv + 1, static_cast<std::size_t>(argc - 1)});

  auto log = logger::New();

  auto config = config::Load();
  if (!config) log->Fatal("Failed to load config ", config.error());
  auto mode = http::ModeFromEnvironment();
  if (!mode) log->Fatal("Failed to load config ", mode.error());
  // Parsed here, once, so that a list that does not parse stops the process
  // instead of leaving the engine trusting nobody in silence.
  auto trusted = http::TrustedProxies::Parse(config->Server.TrustedProxies);
  if (!trusted) log->Fatal("Failed to load config ", trusted.error());

  if (config->Database.BusySearchConnsGiven) {
    log->Warn("DB_BUSY_SEARCH_CONNS is ignored: searches have a pool of their own, "
              "DB_MAX_SEARCH_CONNS");
  }

  Runtime runtime;
  auto db = database::Connect(config->Database, runtime);
  if (!db) log->Fatal("Failed to connect to database ", db.error());
  const bool schemaAhead = SchemaAhead(config->Database, *log);

  auto server =
      server::NewServer(*config, *db, runtime, *mode, std::move(*trusted), schemaAhead, *log);
  asio::io_context& main_io = runtime.Io(0);

  log->Info("Starting HTTP server on ", config->Server.Port);
  bool stopping = false;  // touched on main_io only
  asio::co_spawn(main_io, server->Start(), [&](std::exception_ptr, Result<void> served) {
    if (!served && !stopping) log->Fatal("Failed to start server ", served.error());
  });

  // The first interrupt or terminate signal starts the shutdown; the set
  // stays subscribed, so later ones are held and change nothing.
  asio::signal_set signals(main_io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    stopping = true;
    log->Info("Shutting down server...");
    notify::Stopping();
    const auto delay = std::chrono::seconds(config->Server.DrainDelay);
    const auto drain = std::chrono::seconds(config->Server.DrainTimeout);
    asio::co_spawn(main_io, server->Shutdown(delay, drain), [&](std::exception_ptr) {
      log->Info("Server exited");
      (*db)->Close();
      // From here each I/O thread ends once its last work is done.
      runtime.Release();
    });
  });

  runtime.Start();
  runtime.Join();
  return 0;
}
