// The role filter.
#include "api/middleware/role_filter.hpp"

#include <string>
#include <variant>

#include "api/middleware/identity_keys.hpp"

namespace kb::middleware {

namespace {

// A coroutine of its own, with its parameters by value: the filter's lambda
// only starts it, so the frame never refers to the lambda's captures, which
// may end before it does.
boost::asio::awaitable<bool> AdmitRole(models::Role needed, http::Request& request,
                                       http::Response& response) {
  const auto* entry = request.Store().Find(kRoleKey);
  const auto* text = entry != nullptr ? std::get_if<std::string>(entry) : nullptr;
  const auto held = text != nullptr ? models::ParseRole(*text) : std::nullopt;
  if (!held || !models::RoleAllows(*held, needed)) {
    response.JsonError(403, "Insufficient role");
    co_return false;
  }
  co_return true;
}

}  // namespace

http::Filter RoleRequired(models::Role needed) {
  return [needed](http::Request& request, http::Response& response) {
    return AdmitRole(needed, request, response);
  };
}

}  // namespace kb::middleware
