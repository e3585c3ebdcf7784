// Registration and login endpoints.
#include "api/handlers/auth_handler.hpp"

#include "api/handlers/request_steps.hpp"
#include "service/validation_error.hpp"

namespace kb::handlers {

// An empty request means BindBody has already written the 400, so nothing is added. Of the
// service's failures only a validation message reaches the client; a full hashing queue becomes a
// retryable 503, and the rest share one fixed text.
boost::asio::awaitable<void> AuthHandler::Register(http::Request& req, http::Response& res) {
  auto request = BindBody<models::RegisterRequest>(req, res, validate_);
  if (!request) co_return;
  auto result = co_await authService_->Register(req.Ctx(), std::move(*request));
  if (result) {
    WriteRecord(res, 201, *result);
  } else if (service::IsValidationError(result.error())) {
    res.JsonError(400, result.error().message);
  } else if (result.error().kind == ErrorKind::Busy) {
    WriteServiceBusy(res);
  } else {
    res.JsonError(500, "Registration failed");
  }
}

// Takes the same steps as Register, but a validation error from the service answers 401 here: the
// body was well formed and the credentials were not accepted. A malformed body still gets its 400
// from BindBody, before any password is hashed.
boost::asio::awaitable<void> AuthHandler::Login(http::Request& req, http::Response& res) {
  auto request = BindBody<models::LoginRequest>(req, res, validate_);
  if (!request) co_return;
  auto result = co_await authService_->Login(req.Ctx(), std::move(*request));
  if (result) {
    WriteRecord(res, 200, *result);
  } else if (service::IsValidationError(result.error())) {
    res.JsonError(401, result.error().message);
  } else if (result.error().kind == ErrorKind::Busy) {
    WriteServiceBusy(res);
  } else {
    res.JsonError(500, "Login failed");
  }
}

std::shared_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<service::AuthService> authService) {
  return std::make_shared<AuthHandler>(std::move(authService));
}

}  // namespace kb::handlers
