// The role filter.
#include "api/middleware/role_filter.hpp"

#include <string>
#include <variant>

#include "api/middleware/identity_keys.hpp"

namespace kb::middleware {

http::Filter RoleRequired(models::Role needed) {
  return
      [needed](http::Request& request, http::Response& response) -> boost::asio::awaitable<bool> {
        const auto* entry = request.Store().Find(kRoleKey);
        const auto* text = entry != nullptr ? std::get_if<std::string>(entry) : nullptr;
        const auto held = text != nullptr ? models::ParseRole(*text) : std::nullopt;
        if (!held || !models::RoleAllows(*held, needed)) {
          response.JsonError(403, "Insufficient role");
          co_return false;
        }
        co_return true;
      };
}

}  // namespace kb::middleware
