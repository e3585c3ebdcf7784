// The built-in templates' contents.
#include "service/built_in_templates.hpp"

#include <vector>

#include "models/template_tree.hpp"

namespace kb::service {
namespace {

using models::TemplateNode;

// Builds a fixed set of location templates as trees of named, typed nodes and serves them
// read-only. Build runs on the first call to BuiltInTemplates, passing each tree through Made,
// which fills in the record and its count. The list then stays unchanged, and FindBuiltInTemplate
// searches that same list by id.
TemplateNode Node(std::string name, std::string type, std::vector<TemplateNode> children = {}) {
  return TemplateNode{std::move(name), std::move(type), std::nullopt, std::move(children)};
}

models::LocationTemplate Made(std::string_view id, std::string name, std::string description,
                              std::vector<TemplateNode> nodes) {
  models::LocationTemplate made;
  // The parse result is dereferenced unchecked, so id must be a well-formed UUID literal.
  made.ID = *Uuid::Parse(id);
  made.Name = std::move(name);
  made.Description = std::move(description);
  made.BuiltIn = true;
  made.Nodes = std::move(nodes);
  // Counts made.Nodes, so it must follow the move above, which leaves nodes unspecified.
  made.LocationCount = static_cast<std::int64_t>(models::CountLocations(made.Nodes));
  // The day they first shipped; they never change it.
  made.CreatedAt = *Timestamp::Parse("2027-01-01T00:00:00Z");
  return made;
}

std::vector<models::LocationTemplate> Build() {
  std::vector<models::LocationTemplate> templates;
  // The description is written by hand: 4 zones × 10 aisles × 6 shelves makes 240 shelves, so
  // change it together with the ranges.
  templates.push_back(
      Made("6f2c1c8e-1d3a-4c55-9a0e-3b7d2f000001", "Small warehouse",
           "4 zones of 10 aisles with 6 shelves each",
           {Node("Zone {A-D}", "zone",
                 {Node("Aisle {01-10}", "aisle", {Node("Shelf {1-6}", "shelf")})})}));
  templates.push_back(Made(
      "6f2c1c8e-1d3a-4c55-9a0e-3b7d2f000002", "Retail store",
      "A front shop of 6 aisles with 4 shelves each, and a back room of 3 racks",
      {Node("Front shop", "area", {Node("Aisle {1-6}", "aisle", {Node("Shelf {A-D}", "shelf")})}),
       Node("Back room", "area", {Node("Rack {1-3}", "rack", {Node("Shelf {1-5}", "shelf")})})}));
  templates.push_back(Made("6f2c1c8e-1d3a-4c55-9a0e-3b7d2f000003", "Workshop",
                           "3 drawer cabinets of 12 drawers each",
                           {Node("Cabinet {A-C}", "cabinet", {Node("Drawer {01-12}", "drawer")})}));
  return templates;
}

}  // namespace

std::span<const models::LocationTemplate> BuiltInTemplates() {
  // Initialized once, even under concurrent first calls; spans and pointers into it stay valid
  // until static destruction.
  static const std::vector<models::LocationTemplate> templates = Build();
  return templates;
}

const models::LocationTemplate* FindBuiltInTemplate(const Uuid& id) {
  for (const models::LocationTemplate& built : BuiltInTemplates()) {
    // built is a reference, so this address points into the static list; the caller must not
    // delete it.
    if (built.ID == id) return &built;
  }
  return nullptr;
}

}  // namespace kb::service
