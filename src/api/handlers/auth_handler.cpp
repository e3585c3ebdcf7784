// Registration and login endpoints.
#include "api/handlers/auth_handler.hpp"

#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/request_steps.hpp"

namespace kb::handlers {

boost::asio::awaitable<void> AuthHandler::Register(http::Request& req, http::Response& res) {
  auto request = BindBody<models::RegisterRequest>(req, res, validate_);
  // An empty request means BindBody has already put the 400 in res, so the handler must return
  // without writing anything more.
  if (!request) co_return;
  auto result = co_await authService_->Register(req.Ctx(), std::move(*request));
  if (!result) co_return WriteFailure(res, failures::kRegister, result.error());
  WriteRecord(res, 201, *result);
}

boost::asio::awaitable<void> AuthHandler::Login(http::Request& req, http::Response& res) {
  auto request = BindBody<models::LoginRequest>(req, res, validate_);
  if (!request) co_return;
  auto result = co_await authService_->Login(req.Ctx(), std::move(*request));
  // A Validation failure answers 401 here where Register answers 400; both rows leave the message
  // empty, so the client reads the service's own text. A Busy failure becomes 503 with
  // Retry-After.
  if (!result) co_return WriteFailure(res, failures::kLogin, result.error());
  WriteRecord(res, 200, *result);
}

std::shared_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<service::AuthService> authService) {
  return std::make_shared<AuthHandler>(std::move(authService));
}

}  // namespace kb::handlers
