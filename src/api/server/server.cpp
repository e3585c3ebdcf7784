// Assembly and the route table.
#include "api/server/server.hpp"

#include <string_view>

#include "api/handlers/auth_handler.hpp"
#include "api/handlers/item_handler.hpp"
#include "api/handlers/location_handler.hpp"
#include "api/handlers/operations_handler.hpp"
#include "api/middleware/auth_middleware.hpp"
#include "api/server/placeholders.hpp"
#include "auth/jwt/jwt_service.hpp"
#include "repository/item_repository.hpp"
#include "repository/location_repository.hpp"
#include "repository/operations_repository.hpp"
#include "repository/organization_repository.hpp"
#include "repository/user_repository.hpp"
#include "service/auth_service.hpp"
#include "service/item_service.hpp"
#include "service/location_service.hpp"
#include "service/operations_service.hpp"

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
  std::shared_ptr<repository::LocationRepository> locationRepository;
  std::shared_ptr<service::LocationService> locationService;
  std::shared_ptr<handlers::LocationHandler> locationHandler;
  // --- items wiring: store, service, handler ---
  std::shared_ptr<repository::ItemRepository> itemRepository;
  std::shared_ptr<service::ItemService> itemService;
  std::shared_ptr<handlers::ItemHandler> itemHandler;
  // --- operations wiring: store, service, handler ---
  std::shared_ptr<repository::OperationsRepository> operationsRepository;
  std::shared_ptr<service::OperationsService> operationsService;
  std::shared_ptr<handlers::OperationsHandler> operationsHandler;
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
  c.locationRepository = repository::NewLocationRepository(db_);
  c.locationService = service::NewLocationService(c.locationRepository);
  c.locationHandler = handlers::NewLocationHandler(c.locationService);
  // --- items wiring (construction) ---
  c.itemRepository = repository::NewItemRepository(db_);
  c.itemService = service::NewItemService(c.itemRepository);
  c.itemHandler = handlers::NewItemHandler(c.itemService);
  // --- operations wiring (construction) ---
  c.operationsRepository = repository::NewOperationsRepository(db_);
  c.operationsService = service::NewOperationsService(c.operationsRepository, c.itemRepository,
                                                      c.locationRepository);
  c.operationsHandler = handlers::NewOperationsHandler(c.operationsService);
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
  {
    auto h = c.locationHandler;
    protectedGroup.GET(
        "/locations", [h](http::Request& q, http::Response& s) { return h->GetLocations(q, s); },
        "LocationHandler.GetLocations");
    protectedGroup.POST(
        "/locations",
        [h](http::Request& q, http::Response& s) { return h->CreateLocation(q, s); },
        "LocationHandler.CreateLocation");
    protectedGroup.GET(
        "/locations/:id",
        [h](http::Request& q, http::Response& s) { return h->GetLocation(q, s); },
        "LocationHandler.GetLocation");
    protectedGroup.PUT(
        "/locations/:id",
        [h](http::Request& q, http::Response& s) { return h->UpdateLocation(q, s); },
        "LocationHandler.UpdateLocation");
    protectedGroup.DELETE(
        "/locations/:id",
        [h](http::Request& q, http::Response& s) { return h->DeleteLocation(q, s); },
        "LocationHandler.DeleteLocation");
    protectedGroup.GET(
        "/locations/:id/children",
        [h](http::Request& q, http::Response& s) { return h->GetChildren(q, s); },
        "LocationHandler.GetChildren");
  }

  // --- items wiring (routes) ---
  {
    auto h = c.itemHandler;
    protectedGroup.GET(
        "/items", [h](http::Request& q, http::Response& s) { return h->GetItems(q, s); },
        "ItemHandler.GetItems");
    protectedGroup.POST(
        "/items", [h](http::Request& q, http::Response& s) { return h->CreateItem(q, s); },
        "ItemHandler.CreateItem");
    protectedGroup.GET(
        "/items/:id", [h](http::Request& q, http::Response& s) { return h->GetItem(q, s); },
        "ItemHandler.GetItem");
    protectedGroup.PUT(
        "/items/:id", [h](http::Request& q, http::Response& s) { return h->UpdateItem(q, s); },
        "ItemHandler.UpdateItem");
    protectedGroup.DELETE(
        "/items/:id", [h](http::Request& q, http::Response& s) { return h->DeleteItem(q, s); },
        "ItemHandler.DeleteItem");
    protectedGroup.GET(
        "/items/search",
        [h](http::Request& q, http::Response& s) { return h->SearchItems(q, s); },
        "ItemHandler.SearchItems");
  }

  // --- operations wiring (routes) ---
  {
    auto h = c.operationsHandler;
    protectedGroup.POST(
        "/operations/place-item",
        [h](http::Request& q, http::Response& s) { return h->PlaceItem(q, s); },
        "OperationsHandler.PlaceItem");
    protectedGroup.POST(
        "/operations/move-item/:id",
        [h](http::Request& q, http::Response& s) { return h->MoveItem(q, s); },
        "OperationsHandler.MoveItem");
    protectedGroup.GET(
        "/operations/search",
        [h](http::Request& q, http::Response& s) { return h->Search(q, s); },
        "OperationsHandler.Search");
    protectedGroup.GET(
        "/operations/items/:item_id/placements",
        [h](http::Request& q, http::Response& s) { return h->GetItemPlacements(q, s); },
        "OperationsHandler.GetItemPlacements");
    protectedGroup.GET(
        "/operations/locations/:location_id/placements",
        [h](http::Request& q, http::Response& s) { return h->GetLocationPlacements(q, s); },
        "OperationsHandler.GetLocationPlacements");
    protectedGroup.PUT(
        "/operations/placements/:id/quantity",
        [h](http::Request& q, http::Response& s) { return h->UpdateQuantity(q, s); },
        "OperationsHandler.UpdateQuantity");
    protectedGroup.DELETE(
        "/operations/placements/:id",
        [h](http::Request& q, http::Response& s) { return h->DeletePlacement(q, s); },
        "OperationsHandler.DeletePlacement");
  }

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
