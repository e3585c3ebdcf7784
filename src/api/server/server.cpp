// Assembly and the route table.
#include "api/server/server.hpp"

#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "api/handlers/account_handler.hpp"
#include "api/handlers/api_key_handler.hpp"
#include "api/handlers/auth_handler.hpp"
#include "api/handlers/feed_handler.hpp"
#include "api/handlers/import_handler.hpp"
#include "api/handlers/invitation_handler.hpp"
#include "api/handlers/item_handler.hpp"
#include "api/handlers/location_handler.hpp"
#include "api/handlers/operations_handler.hpp"
#include "api/handlers/organization_handler.hpp"
#include "api/handlers/template_handler.hpp"
#include "api/handlers/webhook_handler.hpp"
#include "api/middleware/auth_middleware.hpp"
#include "api/middleware/idempotency_step.hpp"
#include "api/middleware/role_filter.hpp"
#include "api/server/health_check.hpp"
#include "api/server/reference.hpp"
#include "auth/jwt/jwt_service.hpp"
#include "auth/password/hashing_queue.hpp"
#include "database/own_session.hpp"
#include "database/ping_connection.hpp"
#include "database/request_transaction.hpp"
#include "notify/notify.hpp"
#include "outbound/poster.hpp"
#include "repository/api_key_repository.hpp"
#include "repository/feed_repository.hpp"
#include "repository/history_repository.hpp"
#include "repository/idempotency_repository.hpp"
#include "repository/import_repository.hpp"
#include "repository/invitation_repository.hpp"
#include "repository/item_repository.hpp"
#include "repository/location_repository.hpp"
#include "repository/member_repository.hpp"
#include "repository/operations_repository.hpp"
#include "repository/organization_repository.hpp"
#include "repository/revocation_repository.hpp"
#include "repository/template_repository.hpp"
#include "repository/user_repository.hpp"
#include "repository/webhook_repository.hpp"
#include "service/account_service.hpp"
#include "service/api_key_service.hpp"
#include "service/auth_service.hpp"
#include "service/credential_service.hpp"
#include "service/idempotency_service.hpp"
#include "service/feed_service.hpp"
#include "service/import_service.hpp"
#include "service/invitation_service.hpp"
#include "service/item_service.hpp"
#include "service/location_service.hpp"
#include "service/operations_service.hpp"
#include "service/organization_service.hpp"
#include "service/template_service.hpp"
#include "service/webhook_dispatcher.hpp"
#include "service/webhook_service.hpp"

namespace kb::server {

namespace {

// A route handler that calls one member function of a shared handler record.
template <class H>
http::Handler Bind(std::shared_ptr<H> handler,
                   boost::asio::awaitable<void> (H::*method)(http::Request&, http::Response&)) {
  // The closure owns a share of the handler record, so the record lives at least as long as the
  // route holding it. Taking the pointer by value lets many routes be bound from one local name,
  // each with its own share.
  return [handler = std::move(handler), method](http::Request& request,
                                                http::Response& response) {
    // The lambda is not a coroutine itself: it hands back the method's own awaitable, whose this
    // is the handler record and not the closure. Turning it into a coroutine with co_await would
    // make the frame depend on the closure's captures staying alive while it is suspended.
    return ((*handler).*method)(request, response);
  };
}

}  // namespace

// Everything NewServer builds; held for the process's life, never changed.
// The hashing queue comes first so that it goes last: its destructor waits
// for the hashes already accepted, whose callers still use the others.
struct Server::Components {
  // Members are destroyed in reverse order of declaration, whatever order the constructor fills
  // them in. A new field therefore belongs below the things it uses, and this one has to stay on
  // top.
  std::shared_ptr<password::HashingQueue> hashingQueue;
  // Shared by two sides: the measured database handle that the stores' statements go through, and
  // the admin listener, when there is one, which gets it as a source for its pages.
  std::shared_ptr<admin::StatementMetrics> statementMetrics;
  std::shared_ptr<jwt::JWTService> jwtService;

  // The stores sit above the services and handlers in this struct, so they are let go after them.
  // They are built over the one joined handle in db_, which is what lets statements from several
  // stores share a transaction.
  std::shared_ptr<repository::OrganizationRepository> organizationRepository;
  std::shared_ptr<repository::UserRepository> userRepository;
  std::shared_ptr<repository::LocationRepository> locationRepository;
  std::shared_ptr<repository::ItemRepository> itemRepository;
  std::shared_ptr<repository::OperationsRepository> operationsRepository;
  std::shared_ptr<repository::HistoryRepository> historyRepository;
  std::shared_ptr<repository::RevocationRepository> revocationRepository;
  std::shared_ptr<repository::MemberRepository> memberRepository;
  std::shared_ptr<repository::InvitationRepository> invitationRepository;
  std::shared_ptr<repository::ApiKeyRepository> apiKeyRepository;
  std::shared_ptr<repository::IdempotencyRepository> idempotencyRepository;
  std::shared_ptr<repository::TemplateRepository> templateRepository;
  std::shared_ptr<repository::FeedRepository> feedRepository;
  std::shared_ptr<repository::WebhookRepository> webhookRepository;
  std::shared_ptr<repository::ImportRepository> importRepository;

  // The services come after the stores and before the handlers, the same direction in which the
  // constructor passes them along: store to service, service to handler.
  std::shared_ptr<service::CredentialService> credentialService;
  std::shared_ptr<service::AuthService> authService;
  std::shared_ptr<service::AccountService> accountService;
  std::shared_ptr<service::OrganizationService> organizationService;
  std::shared_ptr<service::InvitationService> invitationService;
  std::shared_ptr<service::ApiKeyService> apiKeyService;
  std::shared_ptr<service::LocationService> locationService;
  std::shared_ptr<service::ImportService> importService;
  std::shared_ptr<service::ItemService> itemService;
  std::shared_ptr<service::OperationsService> operationsService;
  std::shared_ptr<service::IdempotencyService> idempotencyService;
  std::shared_ptr<service::TemplateService> templateService;
  std::shared_ptr<service::FeedService> feedService;
  std::shared_ptr<service::WebhookService> webhookService;
  std::shared_ptr<service::WebhookDispatcher> webhookDispatcher;

  // Each handler is built from one service and reaches the stores through it. The routes hold
  // further shares of these records through Bind, so a record is freed when both this struct and
  // the router have let go of it.
  std::shared_ptr<handlers::AuthHandler> authHandler;
  std::shared_ptr<handlers::AccountHandler> accountHandler;
  std::shared_ptr<handlers::OrganizationHandler> organizationHandler;
  std::shared_ptr<handlers::InvitationHandler> invitationHandler;
  std::shared_ptr<handlers::ApiKeyHandler> apiKeyHandler;
  std::shared_ptr<handlers::LocationHandler> locationHandler;
  std::shared_ptr<handlers::ItemHandler> itemHandler;
  std::shared_ptr<handlers::OperationsHandler> operationsHandler;
  std::shared_ptr<handlers::TemplateHandler> templateHandler;
  std::shared_ptr<handlers::FeedHandler> feedHandler;
  std::shared_ptr<handlers::WebhookHandler> webhookHandler;
  std::shared_ptr<handlers::ImportHandler> importHandler;

  // Built over the credential service. Its bearer filter is put in front of the role check in each
  // protected group.
  std::shared_ptr<middleware::AuthMiddleware> authMiddleware;
};

// Wires the program from the bottom up: database handle, hashing queue, stores, services,
// handlers, then the router with its routes and, if configured, the admin listener. Listening and
// the background tasks wait for Start, so a constructed server does not answer requests yet.
// schemaAhead is just passed on to the admin pages and has no effect when these are turned off.
Server::Server(const config::Config& config, std::shared_ptr<database::Handle> db, Runtime& runtime,
               http::Mode mode, http::TrustedProxies trustedProxies, bool schemaAhead,
               logger::Logger& log)
    : config_(config),
      runtime_(runtime),
      log_(log),
      components_(std::make_unique<Components>()) {
  // The fields start out as null pointers and are filled in place below. The order of the
  // assignments matters: a constructor call moved above the line that fills one of its arguments
  // would still compile, but would be given a null pointer.
  auto& c = *components_;
  // Every statement of the stores is counted for the metrics page; the
  // admin pages' pool reads go to the pool unmeasured, and their pings to a
  // connection of their own.
  c.statementMetrics = std::make_shared<admin::StatementMetrics>();
  // A write under an idempotency key runs every statement, whichever store
  // sends it, in the key's one transaction.
  db_ = database::NewJoiningHandle(admin::NewMeasuredHandle(db, c.statementMetrics));
  // As many hashing threads as I/O threads (one per core), on threads of
  // their own so that the blocking pool stays free for connection opens and
  // statement cancels.
  c.hashingQueue = password::NewHashingQueue(runtime_.IoCount(),
                                             static_cast<std::size_t>(config_.Password.HashQueue));
  // The same secret also goes to the webhook sealer further down, so changing that setting affects
  // both tokens and sealed webhook secrets. The token lifetime is given to the credential service
  // as well, and the two should keep using the same setting.
  c.jwtService = jwt::NewJWTService(config_.JWT.Secret, config_.JWT.TTL);

  // Made before the other stores because the user, member and API key stores each take it. The
  // credential and account services get this same object too, so revocations go through one store
  // whichever part causes them.
  c.revocationRepository = repository::NewRevocationRepository(db_);
  c.organizationRepository = repository::NewOrganizationRepository(db_);
  c.userRepository = repository::NewUserRepository(db_, c.revocationRepository);
  c.memberRepository = repository::NewMemberRepository(db_, c.revocationRepository);
  c.invitationRepository = repository::NewInvitationRepository(db_);
  c.apiKeyRepository = repository::NewApiKeyRepository(db_, c.revocationRepository);
  c.locationRepository = repository::NewLocationRepository(db_);
  c.itemRepository = repository::NewItemRepository(db_);
  c.operationsRepository = repository::NewOperationsRepository(db_);
  c.historyRepository = repository::NewHistoryRepository(db_);
  c.idempotencyRepository = repository::NewIdempotencyRepository(db_);
  c.templateRepository = repository::NewTemplateRepository(db_);
  // The feed store gets a session of its own, made from the database settings, besides the shared
  // handle. It is the one store here with a second way to the database.
  c.feedRepository =
      repository::NewFeedRepository(db_, database::NewOwnSession(runtime_, config_.Database));
  c.webhookRepository = repository::NewWebhookRepository(db_);
  c.importRepository = repository::NewImportRepository(db_);

  // Each service makes its own service logger.
  c.credentialService = service::NewCredentialService(c.jwtService, c.revocationRepository,
                                                      c.apiKeyRepository, config_.JWT.TTL);
  // The auth, account and invitation services share one hashing queue, so its thread count and
  // length bound the password work of the three together rather than of each.
  c.authService = service::NewAuthService(c.organizationRepository, c.userRepository, c.jwtService,
                                          c.hashingQueue);
  // Needs the credential service, as do the organization and API key services below, so that one
  // has to be made before them.
  c.accountService =
      service::NewAccountService(c.organizationRepository, c.userRepository, c.revocationRepository,
                                 c.credentialService, c.jwtService, c.hashingQueue);
  c.organizationService = service::NewOrganizationService(c.organizationRepository,
                                                          c.memberRepository, c.credentialService);
  // Takes a lifetime of its own for invitations, separate from the one used for ordinary tokens,
  // while using the same token service.
  c.invitationService = service::NewInvitationService(
      c.invitationRepository, c.organizationRepository, c.userRepository, c.jwtService,
      c.hashingQueue, config_.JWT.InvitationTTL);
  c.apiKeyService = service::NewApiKeyService(c.apiKeyRepository, c.credentialService);
  c.locationService = service::NewLocationService(c.locationRepository);
  c.itemService = service::NewItemService(c.itemRepository);
  // Spans four stores: operations, items, locations and history. They were built over the same
  // db_, so under an idempotency key their statements run in one transaction.
  c.operationsService = service::NewOperationsService(c.operationsRepository, c.itemRepository,
                                                      c.locationRepository, c.historyRepository);
  c.templateService = service::NewTemplateService(c.templateRepository, c.locationRepository);

  // The setting is a plain number of milliseconds and gets its unit here; a value of 60000 means
  // that a key is kept for one minute.
  c.idempotencyService = service::NewIdempotencyService(
      c.idempotencyRepository, std::chrono::milliseconds(config_.Idempotency.KeyTTLMs));
  c.feedService = service::NewFeedService(
      c.feedRepository, service::FeedSettings{.maxStreams = config_.Server.MaxStreams});
  // Webhook secrets are sealed under a key derived from JWT_SECRET; the
  // dispatcher runs on the first I/O context, where Start spawns it.
  {
    // The poster and the sealer are made once and handed to both the webhook service and the
    // dispatcher, so the two follow the same AllowPrivate setting and work with the same sealing
    // key. Making a separate pair for either would let them drift apart.
    auto poster = outbound::NewPoster(config_.Webhook.AllowPrivate);
    auto sealer = std::make_shared<const SecretSealer>(config_.JWT.Secret);
    c.webhookService = service::NewWebhookService(c.webhookRepository, poster, sealer);
    // The settings are copied over one by one and are not checked here; a field that is not
    // assigned keeps whatever default its type gives it.
    service::DispatchSettings dispatch;
    dispatch.retrySeconds = config_.Webhook.RetrySeconds;
    dispatch.maxDeliveries = config_.Webhook.MaxDeliveries;
    dispatch.maxTenantDeliveries = config_.Webhook.MaxTenantDeliveries;
    // The executor has to belong to the context on which Start spawns Run. Both name context 0, so
    // a change of one needs the same change of the other.
    c.webhookDispatcher = service::NewWebhookDispatcher(
        runtime_.Io(0).get_executor(), c.webhookRepository, poster, sealer, dispatch);
  }
  c.importService = service::NewImportService(c.importRepository);

  // From here on, one handler per service. Together with the bearer middleware and the idempotency
  // service, they are what setupRoutes needs, so they must be in place before it is called.
  c.authHandler = handlers::NewAuthHandler(c.authService);
  c.accountHandler = handlers::NewAccountHandler(c.accountService);
  c.organizationHandler = handlers::NewOrganizationHandler(c.organizationService);
  c.invitationHandler = handlers::NewInvitationHandler(c.invitationService);
  c.apiKeyHandler = handlers::NewApiKeyHandler(c.apiKeyService);
  c.locationHandler = handlers::NewLocationHandler(c.locationService);
  c.itemHandler = handlers::NewItemHandler(c.itemService);
  c.operationsHandler = handlers::NewOperationsHandler(c.operationsService);
  c.templateHandler = handlers::NewTemplateHandler(c.templateService);
  c.feedHandler = handlers::NewFeedHandler(c.feedService);
  c.webhookHandler = handlers::NewWebhookHandler(c.webhookService);
  c.importHandler = handlers::NewImportHandler(c.importService);

  c.authMiddleware = middleware::NewAuthMiddleware(c.credentialService);

  http::EngineOptions options;
  options.mode = mode;
  // The casts to std::size_t expect settings of zero or more: a negative number would turn into a
  // huge limit, -1 into the largest value the type can hold.
  options.max_body_bytes = static_cast<std::size_t>(config_.Server.MaxBodyBytes);
  // Moved and not copied, as this is the parameter's single use; it must not be read after this
  // line.
  options.trusted_proxies = std::move(trustedProxies);
  options.header_timeout_seconds = config_.Server.HeaderTimeout;
  options.read_timeout_seconds = config_.Server.ReadTimeout;
  options.write_timeout_seconds = config_.Server.WriteTimeout;
  options.idle_timeout_seconds = config_.Server.IdleTimeout;
  options.max_connections = static_cast<std::size_t>(config_.Server.MaxConnections);
  // The engine must exist before setupRoutes, which starts from its root group. The options are
  // moved into it, so a later change to them here would have no effect.
  router_ = std::make_unique<http::Engine>(runtime_, std::move(options));
  setupRoutes();

  // Port 0 turns the admin listener off. admin_ then stays null, and both Start and Shutdown test
  // for that before using it.
  if (config_.Server.AdminPort != 0) {
    admin::Sources sources;
    // A borrowed pointer: the router stays owned by the server, so it has to outlive the admin
    // listener's use of it. The same goes for the runtime, which is passed by address below.
    sources.api = router_.get();
    // This is the handle as the caller gave it, not db_, so the admin pages' own reads are neither
    // counted in the statement metrics nor joined to a key's transaction. It is the last use of
    // the parameter; the measured handle was given its own share earlier.
    sources.db = std::move(db);
    sources.ping = std::make_shared<database::PingConnection>(runtime_, config_.Database);
    sources.hashing = c.hashingQueue;
    sources.statements = c.statementMetrics;
    sources.runtime = &runtime_;
    sources.schemaAhead = schemaAhead;
    // The admin listener has its own idle timeout, connection limit and token, so these limits are
    // set apart from those of the API.
    admin::Options limits;
    limits.idle_timeout_seconds = config_.Server.AdminIdleTimeout;
    limits.max_connections = static_cast<std::size_t>(config_.Server.AdminMaxConnections);
    limits.token = config_.Server.AdminToken;
    // Built here but not yet listening; Start opens the port and decides what a failure means. The
    // sources and limits are moved in and are spent afterwards.
    admin_ = std::make_unique<admin::AdminListener>(runtime_, mode, std::move(sources),
                                                    std::move(limits));
  }
}

// Defaulted here rather than in the header because Components is defined in this source file, and
// deleting it through a unique_ptr needs the complete type.
Server::~Server() = default;

// Registers the routes from three tables: open ones, ones guarded by token and role, and the
// streamed imports. Which table a route stands in decides its filters, its body limit and whether
// it takes an idempotency key, so choosing the table is the main decision when adding one.
void Server::setupRoutes() {
  using handlers::AccountHandler;
  using handlers::ApiKeyHandler;
  using handlers::AuthHandler;
  using handlers::FeedHandler;
  using handlers::InvitationHandler;
  using handlers::ItemHandler;
  using handlers::LocationHandler;
  using handlers::OperationsHandler;
  using handlers::OrganizationHandler;
  using handlers::TemplateHandler;
  using handlers::WebhookHandler;
  using models::Role;

  // The names below are references to the shared pointers, good for the length of this function.
  // Bind takes its pointer by value, so the routes keep shares of their own and none of these
  // references outlives the call.
  auto& c = *components_;
  const auto& auth = c.authHandler;
  const auto& account = c.accountHandler;
  const auto& organizations = c.organizationHandler;
  const auto& invitations = c.invitationHandler;
  const auto& keys = c.apiKeyHandler;
  const auto& locations = c.locationHandler;
  const auto& items = c.itemHandler;
  const auto& operations = c.operationsHandler;
  const auto& templates = c.templateHandler;
  const auto& feed = c.feedHandler;
  const auto& webhooks = c.webhookHandler;

  // The text fields are views that own nothing. The tables fill them with string literals, which
  // last for the whole run; a path put together at run time would need storage that outlives its
  // use by the router.
  struct Route {
    std::string_view method;
    std::string_view path;
    http::Handler handler;
    std::string_view name;
  };
  // A protected route and the least role that may use it: viewers read,
  // editors also change locations, items and stock, admins also manage the
  // organization, its members, invitations and keys.
  struct GuardedRoute {
    // The least role needed, used twice: to pick the group that the route is registered in, and,
    // through that group's filter, to refuse callers below it.
    Role role;
    Route route;
  };

  // Routes placed directly on the root carry no filters and no /api prefix. Their handlers are
  // plain functions without state, so they need no Bind.
  http::Group root = router_->Root();
  root.GET("/health", healthCheck, "healthCheck");
  root.GET("/docs", getApiReference, "getApiReference");
  root.GET("/openapi.yaml", getOpenApiDocument, "getOpenApiDocument");

  http::Group api = root.Sub("/api");
  http::Group open = api.Sub("/auth");
  // Reached without a bearer token, since these are the steps by which a caller comes to have an
  // account or a token. The paths are relative to /api/auth, so /login answers at /api/auth/login.
  // Accepting an invitation belongs here too, although another handler serves it.
  const Route openRoutes[] = {
      {"POST", "/register", Bind(auth, &AuthHandler::Register), "AuthHandler.Register"},
      {"POST", "/login", Bind(auth, &AuthHandler::Login), "AuthHandler.Login"},
      {"POST", "/accept-invitation", Bind(invitations, &InvitationHandler::AcceptInvitation),
       "InvitationHandler.AcceptInvitation"},
  };
  // The handlers are registered as they are, without the idempotency wrapper that the protected
  // writes get below.
  for (const auto& route : openRoutes) open.Handle(route.method, route.path, route.handler, route.name);

  // The paths are relative to /api. Some overlap: GET /items/search also fits the pattern
  // /items/:id, which is listed earlier. The table thus counts on the engine preferring a fixed
  // segment to a parameter, not on the order of the rows. The last field is the name handed to the
  // engine along with the route, and follows the handler and method bound in the same row.
  const GuardedRoute guardedRoutes[] = {
      {Role::Viewer,
       {"POST", "/auth/logout", Bind(account, &AccountHandler::Logout), "AccountHandler.Logout"}},
      {Role::Viewer,
       {"PUT", "/auth/password", Bind(account, &AccountHandler::ChangePassword),
        "AccountHandler.ChangePassword"}},

      {Role::Viewer,
       {"GET", "/organizations/:id", Bind(organizations, &OrganizationHandler::GetOrganization),
        "OrganizationHandler.GetOrganization"}},
      {Role::Admin,
       {"PUT", "/organizations/:id", Bind(organizations, &OrganizationHandler::UpdateOrganization),
        "OrganizationHandler.UpdateOrganization"}},
      {Role::Viewer,
       {"GET", "/organizations/:id/members", Bind(organizations, &OrganizationHandler::GetMembers),
        "OrganizationHandler.GetMembers"}},
      {Role::Admin,
       {"PUT", "/organizations/:id/members/:user_id",
        Bind(organizations, &OrganizationHandler::UpdateMember),
        "OrganizationHandler.UpdateMember"}},
      {Role::Admin,
       {"DELETE", "/organizations/:id/members/:user_id",
        Bind(organizations, &OrganizationHandler::RemoveMember),
        "OrganizationHandler.RemoveMember"}},
      {Role::Admin,
       {"POST", "/organizations/:id/invitations",
        Bind(invitations, &InvitationHandler::CreateInvitation),
        "InvitationHandler.CreateInvitation"}},
      {Role::Admin,
       {"GET", "/organizations/:id/invitations",
        Bind(invitations, &InvitationHandler::GetInvitations), "InvitationHandler.GetInvitations"}},
      {Role::Admin,
       {"DELETE", "/organizations/:id/invitations/:invitation_id",
        Bind(invitations, &InvitationHandler::DeleteInvitation),
        "InvitationHandler.DeleteInvitation"}},
      {Role::Admin,
       {"POST", "/organizations/:id/api-keys", Bind(keys, &ApiKeyHandler::CreateApiKey),
        "ApiKeyHandler.CreateApiKey"}},
      {Role::Admin,
       {"GET", "/organizations/:id/api-keys", Bind(keys, &ApiKeyHandler::GetApiKeys),
        "ApiKeyHandler.GetApiKeys"}},
      {Role::Admin,
       {"DELETE", "/organizations/:id/api-keys/:key_id", Bind(keys, &ApiKeyHandler::DeleteApiKey),
        "ApiKeyHandler.DeleteApiKey"}},
      {Role::Admin,
       {"POST", "/organizations/:id/webhooks", Bind(webhooks, &WebhookHandler::CreateWebhook),
        "WebhookHandler.CreateWebhook"}},
      {Role::Admin,
       {"GET", "/organizations/:id/webhooks", Bind(webhooks, &WebhookHandler::GetWebhooks),
        "WebhookHandler.GetWebhooks"}},
      {Role::Admin,
       {"DELETE", "/organizations/:id/webhooks/:webhook_id",
        Bind(webhooks, &WebhookHandler::DeleteWebhook), "WebhookHandler.DeleteWebhook"}},
      {Role::Admin,
       {"GET", "/organizations/:id/webhooks/:webhook_id/deliveries",
        Bind(webhooks, &WebhookHandler::GetDeliveries), "WebhookHandler.GetDeliveries"}},

      {Role::Viewer,
       {"GET", "/locations", Bind(locations, &LocationHandler::GetLocations),
        "LocationHandler.GetLocations"}},
      {Role::Editor,
       {"POST", "/locations", Bind(locations, &LocationHandler::CreateLocation),
        "LocationHandler.CreateLocation"}},
      {Role::Viewer,
       {"GET", "/locations/:id", Bind(locations, &LocationHandler::GetLocation),
        "LocationHandler.GetLocation"}},
      {Role::Editor,
       {"PUT", "/locations/:id", Bind(locations, &LocationHandler::UpdateLocation),
        "LocationHandler.UpdateLocation"}},
      {Role::Editor,
       {"DELETE", "/locations/:id", Bind(locations, &LocationHandler::DeleteLocation),
        "LocationHandler.DeleteLocation"}},
      {Role::Viewer,
       {"GET", "/locations/:id/children", Bind(locations, &LocationHandler::GetChildren),
        "LocationHandler.GetChildren"}},

      {Role::Viewer,
       {"GET", "/items", Bind(items, &ItemHandler::GetItems), "ItemHandler.GetItems"}},
      {Role::Editor,
       {"POST", "/items", Bind(items, &ItemHandler::CreateItem), "ItemHandler.CreateItem"}},
      {Role::Viewer,
       {"GET", "/items/:id", Bind(items, &ItemHandler::GetItem), "ItemHandler.GetItem"}},
      {Role::Editor,
       {"PUT", "/items/:id", Bind(items, &ItemHandler::UpdateItem), "ItemHandler.UpdateItem"}},
      {Role::Editor,
       {"DELETE", "/items/:id", Bind(items, &ItemHandler::DeleteItem), "ItemHandler.DeleteItem"}},
      {Role::Viewer,
       {"GET", "/items/search", Bind(items, &ItemHandler::SearchItems), "ItemHandler.SearchItems"}},

      {Role::Editor,
       {"POST", "/operations/place-item", Bind(operations, &OperationsHandler::PlaceItem),
        "OperationsHandler.PlaceItem"}},
      {Role::Editor,
       {"POST", "/operations/move-item/:id", Bind(operations, &OperationsHandler::MoveItem),
        "OperationsHandler.MoveItem"}},
      {Role::Viewer,
       {"GET", "/operations/search", Bind(operations, &OperationsHandler::Search),
        "OperationsHandler.Search"}},
      {Role::Viewer,
       {"GET", "/operations/items/:item_id/placements",
        Bind(operations, &OperationsHandler::GetItemPlacements),
        "OperationsHandler.GetItemPlacements"}},
      {Role::Viewer,
       {"GET", "/operations/locations/:location_id/placements",
        Bind(operations, &OperationsHandler::GetLocationPlacements),
        "OperationsHandler.GetLocationPlacements"}},
      {Role::Editor,
       {"PUT", "/operations/placements/:id/quantity",
        Bind(operations, &OperationsHandler::UpdateQuantity), "OperationsHandler.UpdateQuantity"}},
      {Role::Editor,
       {"DELETE", "/operations/placements/:id",
        Bind(operations, &OperationsHandler::DeletePlacement),
        "OperationsHandler.DeletePlacement"}},
      {Role::Viewer,
       {"GET", "/operations/history", Bind(operations, &OperationsHandler::GetHistory),
        "OperationsHandler.GetHistory"}},
      {Role::Viewer,
       {"GET", "/operations/events", Bind(feed, &FeedHandler::GetEvents),
        "FeedHandler.GetEvents"}},
      {Role::Viewer,
       {"GET", "/operations/events/stream", Bind(feed, &FeedHandler::Stream),
        "FeedHandler.Stream"}},

      {Role::Viewer,
       {"GET", "/templates", Bind(templates, &TemplateHandler::GetTemplates),
        "TemplateHandler.GetTemplates"}},
      {Role::Admin,
       {"POST", "/templates", Bind(templates, &TemplateHandler::CreateTemplate),
        "TemplateHandler.CreateTemplate"}},
      {Role::Admin,
       {"DELETE", "/templates/:id", Bind(templates, &TemplateHandler::DeleteTemplate),
        "TemplateHandler.DeleteTemplate"}},
      {Role::Editor,
       {"POST", "/templates/:id/apply", Bind(templates, &TemplateHandler::ApplyTemplate),
        "TemplateHandler.ApplyTemplate"}},
      {Role::Viewer,
       {"GET", "/items/export", Bind(items, &ItemHandler::ExportItems), "ItemHandler.ExportItems"}},
      {Role::Viewer,
       {"GET", "/locations/export", Bind(locations, &LocationHandler::ExportLocations),
        "LocationHandler.ExportLocations"}},
      {Role::Viewer,
       {"GET", "/operations/placements/export",
        Bind(operations, &OperationsHandler::ExportPlacements),
        "OperationsHandler.ExportPlacements"}},
  };
  // One group per role, each with the bearer filter and then its role check.
  const Role roles[] = {Role::Viewer, Role::Editor, Role::Admin};
  // The loop walks the full table once per role. As the three roles differ, a row is registered in
  // exactly one pass. A row with a role absent from this list would match no pass and silently
  // never be registered, so a new role has to be added here as well.
  for (const Role role : roles) {
    // Sub with "/" leaves the prefix at /api and serves only to attach filters. Their order
    // counts: the bearer filter has to establish who is calling before the role check can judge
    // the caller's role.
    http::Group guarded =
        api.Sub("/", {c.authMiddleware->AuthRequired(), middleware::RoleRequired(role)});
    for (const auto& [needed, route] : guardedRoutes) {
      // Equality here sorts rows into groups and does not decide access. PUT /items/:id needs
      // Editor, so the Viewer pass skips it, the Editor pass registers it and the Admin pass skips
      // it again. An admin can still call it, because the group's filter refuses just the roles
      // below Editor.
      if (needed != role) continue;
      // Every write but the account's own steps takes an idempotency key.
      const bool keyed = route.method != "GET" && !route.path.starts_with("/auth/");
      // POST /items is wrapped, GET /items is not, and PUT /auth/password is not either, because
      // its path starts with /auth/. The wrapper goes around the handler and not around the group,
      // so the token and role checks come before any idempotency work. It is given the route's
      // pattern, such as /items/:id, not the path of a single request.
      guarded.Handle(route.method, route.path,
                     keyed ? middleware::Idempotent(c.idempotencyService, route.method,
                                                    route.path, route.handler)
                           : route.handler,
                     route.name);
    }
  }

  // The imports read their CSV bodies as they arrive, up to IMPORT_MAX_BYTES
  // rather than SERVER_MAX_BODY_BYTES; editors and above.
  const auto& imports = c.importHandler;
  // Kept apart from the guarded table because they are registered by a different call with their
  // own body limit. They are passed on with their bare handlers, so the idempotency wrapper does
  // not apply to them, although they are writes.
  const Route importRoutes[] = {
      {"POST", "/items/import", Bind(imports, &handlers::ImportHandler::ImportItems),
       "ImportHandler.ImportItems"},
      {"POST", "/locations/import", Bind(imports, &handlers::ImportHandler::ImportLocations),
       "ImportHandler.ImportLocations"},
      {"POST", "/operations/placements/import",
       Bind(imports, &handlers::ImportHandler::ImportPlacements), "ImportHandler.ImportPlacements"},
  };
  // The group made for editors in the loop above is local to that loop, so the same two filters
  // are put together again, in the same order.
  http::Group editors =
      api.Sub("/", {c.authMiddleware->AuthRequired(), middleware::RoleRequired(Role::Editor)});
  // The byte limit is given per route, so raising it for the imports leaves the limit on ordinary
  // request bodies alone.
  for (const auto& route : importRoutes) {
    editors.HandleStreamed(route.method, route.path, route.handler, route.name,
                           static_cast<std::size_t>(config_.Server.ImportMaxBytes));
  }
}

// Opens the ports first, then spawns the background tasks, reports readiness and serves until the
// router stops. A failure to listen that is returned from here comes before any task is spawned.
// The server must stay alive until this coroutine has finished, since it works on the members
// throughout.
boost::asio::awaitable<Result<void>> Server::Start() {
  // The API port is not optional: a failure is returned unchanged, and neither the admin listener
  // nor the tasks are started.
  if (auto listening = router_->Listen(config_.Server.Host, config_.Server.Port); !listening) {
    co_return listening;
  }
  if (admin_) {
    // The listener takes its port as text, and the same string is used in the warning below.
    const std::string port = std::to_string(config_.Server.AdminPort);
    auto listening = admin_->Listen(config_.Server.AdminHost, port);
    // Three kinds of failure are told apart. A default port already in use gives a warning and the
    // start goes on. A validation error is fatal, and so is any other failure, including a port in
    // use that was set explicitly.
    if (!listening && listening.error().kind == ErrorKind::InUse &&
        !config_.Server.AdminPortExplicit) {
      // Nobody asked for this port: it is most likely another instance's on
      // the same host, and the API matters more than its health and metrics
      // pages. A port that was asked for is an instruction, and stays fatal.
      log_.Warn("Admin listener not started: its default port ", port, " on ",
                config_.Server.AdminHost,
                " is already in use; set ADMIN_PORT to serve it on another port, or to 0 to "
                "turn it off");
      // Dropping the listener makes the rest of the run look as if it had been turned off:
      // Shutdown sees a null pointer and skips it.
      admin_.reset();
    } else if (!listening && listening.error().kind == ErrorKind::Validation) {
      // Reported without the advice about ADMIN_PORT that the next branch adds, because an error
      // of this kind is not answered by choosing a free port.
      co_return Fail("admin listener: " + listening.error().message);
    } else if (!listening) {
      // Keeps the listener's own message and adds the two ways out: another port, or 0.
      co_return Fail("admin listener: " + listening.error().message +
                     " (set ADMIN_PORT to a free port, or to 0 to turn the admin listener off)");
    } else {
      // Its own task: the admin engine serves until Shutdown stops it last.
      boost::asio::co_spawn(runtime_.Io(0), admin_->Serve(), boost::asio::detached);
    }
  }
  // Their own tasks, until Shutdown stops them.
  boost::asio::co_spawn(runtime_.Io(0), components_->credentialService->Watch(),
                        boost::asio::detached);
  // A detached task's result and any exception it ends with are dropped, so each of these tasks
  // has to deal with its own errors. Nothing here notices or restarts one that has ended.
  boost::asio::co_spawn(runtime_.Io(0), components_->idempotencyService->Purge(),
                        boost::asio::detached);
  // The change feed's poller, and the webhooks' deliveries.
  boost::asio::co_spawn(runtime_.Io(0), components_->feedService->Watch(),
                        boost::asio::detached);
  // Spawned on context 0, matching the executor that the dispatcher was built with.
  boost::asio::co_spawn(runtime_.Io(0), components_->webhookDispatcher->Run(),
                        boost::asio::detached);
  // Sent once the API port is open and the admin listener is either up, dropped or turned off.
  // Moving it up would announce a server that could still fail to start.
  notify::Ready();
  // Suspends here for as long as the router serves; what Serve returns becomes the result of
  // Start.
  co_return co_await router_->Serve();
}

// Stops things in an order that lets requests in flight finish: new webhook attempts first, then
// the router with its delay and drain, then the background tasks, and the admin listener last.
boost::asio::awaitable<void> Server::Shutdown(std::chrono::steady_clock::duration delay,
                                              std::chrono::steady_clock::duration drain) {
  // No new attempt starts once the drain begins; those in flight end
  // within their time limit.
  components_->webhookDispatcher->Stop();
  // Awaited before the services are stopped, because requests still being drained go through them.
  // Both durations are passed to the router unchanged.
  co_await router_->Shutdown(delay, drain);
  // The tasks are asked to stop only after the router's shutdown has returned. These calls are not
  // awaited, so the components must not be destroyed on the assumption that the tasks have already
  // ended.
  components_->credentialService->Stop();
  components_->idempotencyService->Stop();
  components_->feedService->Stop();
  // Coming last keeps the admin pages reachable during the delay and the drain. The pointer is
  // null when the port was set to 0 or when Start gave up on a default port in use.
  if (admin_) co_await admin_->Shutdown();
}

// Returns a server that is wired but not started; the caller awaits Start next. The runtime is
// borrowed, not owned, so it has to outlive the server. The database handle is shared: the server
// keeps its share while the caller may keep another.
std::unique_ptr<Server> NewServer(const config::Config& config,
                                  std::shared_ptr<database::Handle> db, Runtime& runtime,
                                  http::Mode mode, http::TrustedProxies trustedProxies,
                                  bool schemaAhead, logger::Logger& log) {
  // The handle and the proxy list were taken by value and are moved on, so they pass through
  // without a further copy.
  return std::make_unique<Server>(config, std::move(db), runtime, mode, std::move(trustedProxies),
                                  schemaAhead, log);
}

}  // namespace kb::server
