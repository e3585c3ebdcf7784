// Template trees: their counted size and depth, their expansion into
// locations (order, parents, inherited addresses, paths), and a template
// made from locations.
#include "models/template_tree.hpp"

#include <gtest/gtest.h>

namespace kb::models {
namespace {

// Builds template trees by hand and checks them three ways: counted without being expanded,
// expanded into a flat list of locations, and rebuilt from stored locations. Node gives each node
// the type "t" and, unless told otherwise, no address and no children, so a test spells out just
// what it is about. In the flat list a parent is an index into that same list, which is why
// parents must come before their children. The last test closes the circle by expanding a node
// that was made from locations.
TemplateNode Node(std::string name, std::vector<TemplateNode> children = {},
                  std::optional<std::string> address = std::nullopt) {
  return TemplateNode{std::move(name), "t", std::move(address), std::move(children)};
}

TEST(TemplateTreeTest, CountsAndLevels) {
  struct Case {
    std::vector<TemplateNode> nodes;
    std::uint64_t count;
    std::size_t levels;
  };
  // A node counts once per name in its range, and its children once per copy of it: 4 zones, 4 *
  // 10 aisles and 4 * 10 * 6 shelves make 284. The total 100 + 100 * 99 = 10,000 is still exact,
  // while 5000 + 5000 + 1 already gives the capped value. Levels follow the nesting alone,
  // whatever the ranges.
  const Case cases[] = {
      {{}, 0, 0},
      {{Node("A")}, 1, 1},
      {{Node("Zone {A-D}", {Node("Aisle {01-10}", {Node("Shelf {1-6}")})})}, 284, 3},
      {{Node("{1-2}", {Node("x"), Node("{1-3}")}), Node("y")}, 2 * (1 + 1 + 3) + 1, 2},
      {{Node("{1-100}", {Node("{1-99}")})}, 10'000, 2},
      // Past the bound everything reads as just past it, however far.
      {{Node("{1-100}", {Node("{1-100}")})}, kMaxTemplateLocations + 1, 2},
      {{Node("{1-100000}", {Node("{1-100000}", {Node("{1-100000}")})})},
       kMaxTemplateLocations + 1,
       3},
      {{Node("{1-5000}"), Node("{1-5000}"), Node("x")}, kMaxTemplateLocations + 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountLocations(c.nodes), c.count);
    EXPECT_EQ(CountLevels(c.nodes), c.levels);
  }
}

TEST(TemplateTreeTest, ExpansionIsDepthFirstWithParentsBeforeChildren) {
  const std::vector<TemplateNode> nodes = {
      Node("Zone {A-B}", {Node("Shelf {1-2}"), Node("Bin", {}, "Row 3")}, "Dock 7"),
      Node("Loose"),
  };
  const auto locations = ExpandTemplate(nodes);
  struct Expected {
    std::optional<std::size_t> parent;
    std::string name;
    std::optional<std::string> address;
  };
  // Each name of a range brings its whole subtree before the next name starts, so Zone B lands at
  // index 4 and its children point there. A shelf inherits "Dock 7"; the bin's own "Row 3" wins.
  const Expected expected[] = {
      {std::nullopt, "Zone A", "Dock 7"},
      {0, "Shelf 1", "Dock 7"},
      {0, "Shelf 2", "Dock 7"},
      {0, "Bin", "Row 3"},
      {std::nullopt, "Zone B", "Dock 7"},
      {4, "Shelf 1", "Dock 7"},
      {4, "Shelf 2", "Dock 7"},
      {4, "Bin", "Row 3"},
      // No address anywhere above: the one it is applied under.
      {std::nullopt, "Loose", std::nullopt},
  };
  // The loop below indexes both lists, so a differing size has to stop the test here.
  ASSERT_EQ(locations.size(), std::size(expected));
  for (std::size_t i = 0; i < locations.size(); ++i) {
    EXPECT_EQ(locations[i].parent, expected[i].parent) << i;
    EXPECT_EQ(locations[i].name, expected[i].name) << i;
    EXPECT_EQ(locations[i].address, expected[i].address) << i;
    EXPECT_EQ(locations[i].type, "t");
  }
  // The second argument caps the number of paths; a cap above the size, as in the next check,
  // gives one path per location.
  EXPECT_EQ(
      LocationPaths(locations, 4),
      (std::vector<std::string>{"Zone A", "Zone A / Shelf 1", "Zone A / Shelf 2", "Zone A / Bin"}));
  EXPECT_EQ(LocationPaths(locations, 100).size(), locations.size());
}

// The type and address are derived from the name, so a copied value shows which location it came
// from. Both ids must be well formed, as the parse results are dereferenced unchecked.
StorageLocation Location(std::string_view id, std::optional<std::string_view> parent,
                         std::string name) {
  StorageLocation location;
  location.ID = *Uuid::Parse(id);
  if (parent) location.ParentID = *Uuid::Parse(*parent);
  location.Name = std::move(name);
  location.Type = "type of " + location.Name;
  location.Address = "at " + location.Name;
  return location;
}

TEST(TemplateTreeTest, ANodeFromLocationsKeepsTheirShapeWithLiteralNames) {
  constexpr std::string_view kRoot = "11111111-1111-4111-8111-111111111111";
  constexpr std::string_view kTop = "22222222-2222-4222-8222-222222222222";
  constexpr std::string_view kBottom = "33333333-3333-4333-8333-333333333333";
  constexpr std::string_view kBin = "44444444-4444-4444-8444-444444444444";
  // In any order; the root's own parent (here a loop back from the bin) is
  // not followed.
  const std::vector<StorageLocation> subtree = {
      Location(kBin, kTop, "Bin {1-2}"),
      Location(kTop, kRoot, "Top"),
      Location(kRoot, kBin, "Rack"),
      Location(kBottom, kRoot, "Bottom"),
  };
  const TemplateNode node = NodeFromLocations(subtree[2], subtree);
  EXPECT_EQ(node.Name, "Rack");
  EXPECT_EQ(node.Address, "at Rack");
  ASSERT_EQ(node.Children.size(), 2u);
  // Bottom comes first although Top stands earlier in the vector and has the lower id: neither
  // input order nor id decides, and the order agrees with the names.
  EXPECT_EQ(node.Children[0].Name, "Bottom");
  EXPECT_EQ(node.Children[1].Name, "Top");
  ASSERT_EQ(node.Children[1].Children.size(), 1u);
  // Braces in a stored name are doubled, or expanding the node would read them as a range. The
  // type keeps its single braces.
  EXPECT_EQ(node.Children[1].Children[0].Name, "Bin {{1-2}}");
  EXPECT_EQ(node.Children[1].Children[0].Type, "type of Bin {1-2}");

  // Applied, it gives the same names under the same parents.
  const auto copied = ExpandTemplate({node});
  // Four, not five: the doubled braces give back one bin named "Bin {1-2}" instead of a Bin 1 and
  // a Bin 2.
  ASSERT_EQ(copied.size(), 4u);
  EXPECT_EQ(
      LocationPaths(copied, 4),
      (std::vector<std::string>{"Rack", "Rack / Bottom", "Rack / Top", "Rack / Top / Bin {1-2}"}));
}

}  // namespace
}  // namespace kb::models
