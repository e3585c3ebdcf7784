// Assembly and the route table.
#include "api/server/server.hpp"

#include <string_view>

#include "api/handlers/auth_handler.hpp"
#include "api/middleware/auth_middleware.hpp"
#include "api/server/placeholders.hpp"
#include "auth/jwt/jwt_service.hpp"
#include "repository/organization_repository.hpp"
#include "repository/user_repository.hpp"
#include "service/auth_service.hpp"

namespace kb::server {

namespace {

// Routes whose handlers are not wired answer 501 like the placeholders.
http::Handler notImplemented() {
  return [](http::Request& request, http::Response& response) {
    return notImplementedYet(request, response);
  };
}

}  // namespace

// Everything NewServer builds; held for the process's life, never changed.
struct Server::Components {
  // --- auth wiring: token service, user/organization stores, auth service, handler, filter ---
  std::shared_ptr<jwt::JWTService> jwtService;
  std::shared_ptr<repository::OrganizationRepository> organizationRepository;
  std::shared_ptr<repository::UserRepository> userRepository;
  std::shared_ptr<service::AuthService> authService;
  std::shared_ptr<handlers::AuthHandler> authHandler;
  std::shared_ptr<middleware::AuthMiddleware> authMiddleware;
  http::Filter authRequired;
  // --- locations wiring: store, service, handler ---
  // --- items wiring: store, service, handler ---
  // --- operations wiring: store, service, handler ---
};

Server::Server(const config::Config& config, std::shared_ptr<database::Handle> db,
               logger::Logger& logger, Runtime& runtime, http::Mode mode)
    : config_(config),
      db_(std::move(db)),
      logger_(logger),
      runtime_(runtime),
      components_(std::make_unique<Components>()) {
  auto& c = *components_;
  // --- auth wiring (construction) ---
  c.jwtService = jwt::NewJWTService(config_.JWT.Secret, config_.JWT.TTL);
  c.organizationRepository = repository::NewOrganizationRepository(db_);
  c.userRepository = repository::NewUserRepository(db_);
  c.authService = service::NewAuthService(c.organizationRepository, c.userRepository,
                                          c.jwtService, runtime_.Blocking());
  c.authHandler = handlers::NewAuthHandler(c.authService);
  c.authMiddleware = middleware::NewAuthMiddleware(c.jwtService);
  c.authRequired = c.authMiddleware->AuthRequired();
  // --- locations wiring (construction) ---
  // --- items wiring (construction) ---
  // --- operations wiring (construction) ---
  (void)c;

  http::EngineOptions options;
  options.mode = mode;
  options.max_body_bytes = static_cast<std::size_t>(config_.Server.MaxBodyBytes);
  options.trusted_proxies = config_.Server.TrustedProxies;
  router_ = std::make_unique<http::Engine>(runtime_, std::move(options));
  setupRoutes();
}

Server::~Server() = default;

void Server::setupRoutes() {
  auto& c = *components_;
  http::Group root = router_->Root();
  root.GET("/health", healthCheck, "healthCheck");

  http::Group api = root.Sub("/api");
  http::Group auth = api.Sub("/auth");
  // --- auth wiring (routes) ---
  auth.POST(
      "/register",
      [h = c.authHandler](http::Request& q, http::Response& s) { return h->Register(q, s); },
      "AuthHandler.Register");
  auth.POST(
      "/login", [h = c.authHandler](http::Request& q, http::Response& s) { return h->Login(q, s); },
      "AuthHandler.Login");

  std::vector<http::Filter> protectedFilters;
  if (c.authRequired) protectedFilters.push_back(c.authRequired);
  http::Group protectedGroup = api.Sub("/", std::move(protectedFilters));

  protectedGroup.GET("/organizations/:id", getOrganization, "getOrganization");
  protectedGroup.PUT("/organizations/:id", updateOrganization, "updateOrganization");

  // --- locations wiring (routes) ---
  protectedGroup.GET("/locations", notImplemented(), "LocationHandler.GetLocations");
  protectedGroup.POST("/locations", notImplemented(), "LocationHandler.CreateLocation");
  protectedGroup.GET("/locations/:id", notImplemented(), "LocationHandler.GetLocation");
  protectedGroup.PUT("/locations/:id", notImplemented(), "LocationHandler.UpdateLocation");
  protectedGroup.DELETE("/locations/:id", notImplemented(), "LocationHandler.DeleteLocation");
  protectedGroup.GET("/locations/:id/children", notImplemented(), "LocationHandler.GetChildren");

  // --- items wiring (routes) ---
  protectedGroup.GET("/items", notImplemented(), "ItemHandler.GetItems");
  protectedGroup.POST("/items", notImplemented(), "ItemHandler.CreateItem");
  protectedGroup.GET("/items/:id", notImplemented(), "ItemHandler.GetItem");
  protectedGroup.PUT("/items/:id", notImplemented(), "ItemHandler.UpdateItem");
  protectedGroup.DELETE("/items/:id", notImplemented(), "ItemHandler.DeleteItem");
  protectedGroup.GET("/items/search", notImplemented(), "ItemHandler.SearchItems");

  // --- operations wiring (routes) ---
  protectedGroup.POST("/operations/place-item", notImplemented(), "OperationsHandler.PlaceItem");
  protectedGroup.POST("/operations/move-item/:id", notImplemented(), "OperationsHandler.MoveItem");
  protectedGroup.GET("/operations/search", notImplemented(), "OperationsHandler.Search");
  protectedGroup.GET("/operations/items/:item_id/placements", notImplemented(),
                     "OperationsHandler.GetItemPlacements");
  protectedGroup.GET("/operations/locations/:location_id/placements", notImplemented(),
                     "OperationsHandler.GetLocationPlacements");
  protectedGroup.PUT("/operations/placements/:id/quantity", notImplemented(),
                     "OperationsHandler.UpdateQuantity");
  protectedGroup.DELETE("/operations/placements/:id", notImplemented(),
                        "OperationsHandler.DeletePlacement");

  protectedGroup.GET("/templates", getTemplates, "getTemplates");
  protectedGroup.POST("/templates/:id/apply", applyTemplate, "applyTemplate");
}

Result<void> Server::Start() {
  if (auto listening = router_->Listen(config_.Server.Host, config_.Server.Port); !listening) {
    return listening;
  }
  return router_->Wait();
}

void Server::Shutdown(std::chrono::steady_clock::duration deadline) {
  router_->Shutdown(deadline);
}

std::unique_ptr<Server> NewServer(const config::Config& config,
                                  std::shared_ptr<database::Handle> db, logger::Logger& logger,
                                  Runtime& runtime, http::Mode mode) {
  return std::make_unique<Server>(config, std::move(db), logger, runtime, mode);
}

}  // namespace kb::server
