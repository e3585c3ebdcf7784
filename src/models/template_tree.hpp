// The trees of location templates: their bounds, their expansion into the
// locations an application creates, and a template made from locations
// that exist. Pure; the validator checks a tree before it is expanded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/uuid.hpp"
#include "models/records.hpp"

namespace kb::models {

// What one template may create at most, and how deep it may nest.
inline constexpr std::uint64_t kMaxTemplateLocations = 10'000;
inline constexpr std::size_t kMaxTemplateLevels = 16;

// How many locations the nodes expand to, counted up to
// kMaxTemplateLocations + 1 (anything past the bound reads as just past it).
// A pattern that does not read counts as one name.
std::uint64_t CountLocations(const std::vector<TemplateNode>& nodes);

// How many levels the nodes nest: 1 for nodes without children, 0 for none.
std::size_t CountLevels(const std::vector<TemplateNode>& nodes);

// One location an application creates: its parent's index in the list (every
// parent comes before its children), or nullopt for one at the top of the
// template; its address nullopt when it takes the address of the location
// the template is applied under.
struct ExpandedLocation {
  std::optional<std::size_t> parent;
  std::string name;
  std::optional<std::string> address;
  std::string type;
};

// The locations of valid nodes (every pattern reads, within the bounds),
// depth first: each location, then everything under it, then the next.
std::vector<ExpandedLocation> ExpandTemplate(const std::vector<TemplateNode>& nodes);

// How the creation of a template's locations ended: made (or, for a dry
// run, possible), or refused with nothing created.
struct TreeCreation {
  enum class Refusal { None, TemplateMissing, ParentMissing, NamesTaken };
  Refusal refusal = Refusal::None;
  std::vector<std::string> takenNames;  // NamesTaken: the names, in name order
};

// The full path of each of the first `limit` locations, names joined by " / ".
std::vector<std::string> LocationPaths(std::span<const ExpandedLocation> locations,
                                       std::size_t limit);

// The node of `root` and everything under it among `subtree` (root included,
// in any order): names made literal, types and addresses as they are,
// children in name order.
TemplateNode NodeFromLocations(const StorageLocation& root,
                               std::span<const StorageLocation> subtree);

}  // namespace kb::models
