// The roles of an organization's members and of its API keys, each allowed
// what the one below it may do and more.
#pragma once

#include <optional>
#include <string_view>

namespace kb::models {

enum class Role { Viewer, Editor, Admin };

// "viewer", "editor" or "admin"; any other text (letter case included) names
// no role.
std::optional<Role> ParseRole(std::string_view text);
std::string_view RoleName(Role role);

// Whether a holder of `held` may do what `needed` allows.
constexpr bool RoleAllows(Role held, Role needed) {
  return static_cast<int>(held) >= static_cast<int>(needed);
}

}  // namespace kb::models
