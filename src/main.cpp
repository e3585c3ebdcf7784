// The process entry: logger, configuration, database, assembly, the listener
// task, then wait for an interrupt or terminate signal and shut down. With
// arguments it runs one of the commands of cli/command.hpp instead.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "api/server/server.hpp"
#include "cli/command.hpp"
#include "common/runtime.hpp"
#include "config/config.hpp"
#include "database/database.hpp"
#include "http/client_ip.hpp"
#include "http/engine.hpp"
#include "logger/logger.hpp"
#include "notify/notify.hpp"

namespace {

// Signals reach the entry through a pipe: the handler only writes the signal
// number, and the entry reads the first one. The pipe holds one pending signal
// as far as the entry is concerned; later ones are ignored.
int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

void subscribeToSignals() {
  if (::pipe(signalPipe) != 0) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void waitForSignal() {
  char byte = 0;
  while (::read(signalPipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kb;
  if (argc > 1) return cli::Run({argv + 1, static_cast<std::size_t>(argc - 1)});

  auto log = logger::New();

  auto config = config::Load();
  if (!config) log->Fatal("Failed to load config ", config.error());
  auto mode = http::ModeFromEnvironment();
  if (!mode) log->Fatal("Failed to load config ", mode.error());
  // A proxy list that does not parse would otherwise trust nobody in silence.
  if (auto trusted = http::TrustedProxies::Parse(config->Server.TrustedProxies); !trusted) {
    log->Fatal("Failed to load config ", trusted.error());
  }

  Runtime runtime;
  database::PoolOptions poolOptions;
  poolOptions.max_connections = static_cast<std::size_t>(config->Database.MaxConns);
  auto db = database::Connect(config->Database, runtime, poolOptions);
  if (!db) log->Fatal("Failed to connect to database ", db.error());

  auto server = server::NewServer(*config, *db, *log, runtime, *mode);
  runtime.Start();

  std::atomic<bool> stopping{false};
  std::thread listener([&] {
    log->Info("Starting HTTP server on ", config->Server.Port);
    auto served = server->Start();
    if (!served && !stopping) log->Fatal("Failed to start server ", served.error());
  });

  subscribeToSignals();
  waitForSignal();

  log->Info("Shutting down server...");
  notify::Stopping();
  stopping = true;
  server->Shutdown(std::chrono::seconds(30));
  log->Info("Server exited");
  listener.join();
  (*db)->Close();
  runtime.Stop();
  runtime.Join();
  return 0;
}
