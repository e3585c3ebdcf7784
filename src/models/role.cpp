// Role names.
#include "models/role.hpp"

namespace kb::models {

// Maps roles to their fixed lowercase names and back, by exact match.
std::optional<Role> ParseRole(std::string_view text) {
  if (text == "viewer") return Role::Viewer;
  if (text == "editor") return Role::Editor;
  if (text == "admin") return Role::Admin;
  return std::nullopt;
}

std::string_view RoleName(Role role) {
  switch (role) {
    case Role::Viewer:
      return "viewer";
    case Role::Editor:
      return "editor";
    case Role::Admin:
      return "admin";
  }
  // Reached only with a value outside the enumerators, which reads as the lowest role.
  return "viewer";
}

}  // namespace kb::models
