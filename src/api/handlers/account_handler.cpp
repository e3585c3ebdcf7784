// Logging out and changing the password.
#include "api/handlers/account_handler.hpp"

#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/request_steps.hpp"

namespace kb::handlers {

// When Admit yields nothing, the handler returns without touching the response. A caller with an
// API key skips the service call and still gets the 204.
boost::asio::awaitable<void> AccountHandler::Logout(http::Request& req, http::Response& res) {
  auto in = Admit(req, res);
  if (!in) co_return;
  // A key names no user whose tokens could be voided.
  if (!in->caller.actor.ApiKeyID) {
    auto done = co_await accountService_->Logout(req.Ctx(), in->caller.actor.UserID);
    if (!done) co_return WriteFailure(res, failures::kLogout, done.error());
  }
  res.NoContent();
}

// The user whose password changes is taken from the admitted caller, not from the body, so a
// request cannot name somebody else.
boost::asio::awaitable<void> AccountHandler::ChangePassword(http::Request& req,
                                                            http::Response& res) {
  auto in = Admit<models::ChangePasswordRequest>(req, res, validate_);
  if (!in) co_return;
  // The body is moved into the service, so nothing after this call may read it.
  auto changed = co_await accountService_->ChangePassword(req.Ctx(), in->caller.actor.UserID,
                                                          std::move(in->body));
  if (!changed) co_return WriteFailure(res, failures::kChangePassword, changed.error());
  WriteRecord(res, 200, *changed);
}

std::shared_ptr<AccountHandler> NewAccountHandler(
    std::shared_ptr<service::AccountService> accountService) {
  return std::make_shared<AccountHandler>(std::move(accountService));
}

}  // namespace kb::handlers
