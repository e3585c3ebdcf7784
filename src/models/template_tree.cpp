// Counting, expanding and capturing template trees.
#include "models/template_tree.hpp"

#include <algorithm>
#include <map>

#include "models/name_pattern.hpp"

namespace kb::models {
namespace {

// Turns template trees into flat lists of locations, and existing locations back into a tree.
// Counting, expanding and capturing recurse over children, and a name pattern repeats its node
// together with everything under it. The expansion reserves its list from the count, and the
// parent indexes it stores let paths be built in one forward pass. The cap is one past the bound,
// so a full template (10,000) still differs from one too large (10,001).
constexpr std::uint64_t kCap = kMaxTemplateLocations + 1;

std::uint64_t NamesOf(const TemplateNode& node) {
  auto pattern = NamePattern::Parse(node.Name);
  return pattern ? pattern->Count(kCap) : 1;
}

void Expand(const std::vector<TemplateNode>& nodes, std::optional<std::size_t> parent,
            const std::optional<std::string>& inherited, std::vector<ExpandedLocation>& out) {
  for (const TemplateNode& node : nodes) {
    // The nearest address on the way up wins; with none up to the top it stays nullopt.
    const std::optional<std::string>& address = node.Address ? node.Address : inherited;
    auto pattern = NamePattern::Parse(node.Name);
    if (!pattern) continue;  // valid nodes only; a bad one gives nothing
    for (std::string& name : pattern->Expand()) {
      // Taken before the push, as the children need their parent's index: two names over three
      // children give parents at 0 and 4.
      const std::size_t index = out.size();
      out.push_back({parent, std::move(name), address, node.Type});
      Expand(node.Children, index, address, out);
    }
  }
}

}  // namespace

std::uint64_t CountLocations(const std::vector<TemplateNode>& nodes) {
  std::uint64_t total = 0;
  for (const TemplateNode& node : nodes) {
    // Each name of the node is one location and a copy of its children.
    const std::uint64_t each = 1 + CountLocations(node.Children);
    const std::uint64_t names = NamesOf(node);
    // Both factors are below the cap before they are multiplied, so the product can't overflow,
    // and total stays below the cap, so the subtraction can't wrap. With total at 10,000, one more
    // location meets 1 >= 1 and returns the cap.
    if (names >= kCap || each >= kCap || names * each >= kCap - total) return kCap;
    total += names * each;
  }
  return total;
}

std::size_t CountLevels(const std::vector<TemplateNode>& nodes) {
  std::size_t levels = 0;
  for (const TemplateNode& node : nodes) levels = std::max(levels, 1 + CountLevels(node.Children));
  return levels;
}

std::vector<ExpandedLocation> ExpandTemplate(const std::vector<TemplateNode>& nodes) {
  std::vector<ExpandedLocation> out;
  out.reserve(static_cast<std::size_t>(CountLocations(nodes)));
  Expand(nodes, std::nullopt, std::nullopt, out);
  return out;
}

std::vector<std::string> LocationPaths(std::span<const ExpandedLocation> locations,
                                       std::size_t limit) {
  std::vector<std::string> paths;
  const std::size_t count = std::min(limit, locations.size());
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ExpandedLocation& location = locations[i];
    // A parent always comes earlier, so its path is already there.
    paths.push_back(location.parent ? paths[*location.parent] + " / " + location.name
                                    : location.name);
  }
  return paths;
}

TemplateNode NodeFromLocations(const StorageLocation& root,
                               std::span<const StorageLocation> subtree) {
  std::multimap<Uuid, const StorageLocation*> children;
  for (const StorageLocation& location : subtree) {
    // The root's own parent link is dropped, so the root is never captured as somebody's child.
    if (location.ParentID && location.ID != root.ID)
      children.emplace(*location.ParentID, &location);
  }
  auto node = [&](auto& self, const StorageLocation& location) -> TemplateNode {
    TemplateNode made{NamePattern::Literal(location.Name), location.Type, location.Address, {}};
    const auto [first, last] = children.equal_range(location.ID);
    for (auto it = first; it != last; ++it) made.Children.push_back(self(self, *it->second));
    // Equal keys come out in the order of subtree, which may be any; sorting makes the result
    // independent of it.
    std::sort(made.Children.begin(), made.Children.end(),
              [](const TemplateNode& a, const TemplateNode& b) { return a.Name < b.Name; });
    return made;
  };
  return node(node, root);
}

}  // namespace kb::models
