// The assembled service: every store, service, handler, the token service and
// the bearer filter, built once by NewServer and owned for the process's life.
#pragma once

#include <memory>

#include "admin/admin_listener.hpp"
#include "common/error.hpp"
#include "common/runtime.hpp"
#include "config/config.hpp"
#include "database/handle.hpp"
#include "http/engine.hpp"
#include "logger/logger.hpp"

namespace kb::server {

class Server {
 public:
  Server(const config::Config& config, std::shared_ptr<database::Handle> db, Runtime& runtime,
         http::Mode mode, http::TrustedProxies trustedProxies, bool schemaAhead,
         logger::Logger& log);
  ~Server();

  // Serves on Server.Host:Server.Port, and the admin listener on
  // Server.AdminHost:AdminPort unless that is 0; completes when binding or
  // accepting fails, with the error, or after Shutdown. A defaulted admin
  // port that is taken is no failure: the API is served without the admin
  // listener, with a warning on the process log. Runs on the runtime's first
  // I/O context.
  boost::asio::awaitable<Result<void>> Start();
  // Stops accepting, lets requests in flight finish within the drain time and
  // cancels what is left; completes when the last connection has ended. The
  // admin listener answers throughout (/ready with 503) and stops last.
  boost::asio::awaitable<void> Shutdown(std::chrono::steady_clock::duration delay,
                                        std::chrono::steady_clock::duration drain);

 private:
  void setupRoutes();
  struct Components;

  const config::Config& config_;
  std::shared_ptr<database::Handle> db_;
  Runtime& runtime_;
  logger::Logger& log_;  // the process log
  // The engine goes first: what its connections call (the password hashing
  // queue among it) is still there while it stops.
  std::unique_ptr<Components> components_;
  std::unique_ptr<http::Engine> router_;
  // None with ADMIN_PORT=0, nor once its defaulted port was found taken.
  std::unique_ptr<admin::AdminListener> admin_;
};

// mode and trustedProxies are SERVER_MODE and Server.TrustedProxies, parsed
// by the caller at start-up; schemaAhead says the database has migrations
// this binary does not know (the admin listener is then never ready); log is
// the process logger, which outlives the server.
std::unique_ptr<Server> NewServer(const config::Config& config,
                                  std::shared_ptr<database::Handle> db, Runtime& runtime,
                                  http::Mode mode, http::TrustedProxies trustedProxies,
                                  bool schemaAhead, logger::Logger& log);

}  // namespace kb::server
