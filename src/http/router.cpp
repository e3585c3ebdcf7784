// Segment-tree route matching.
#include "http/router.hpp"

namespace kb::http {

// Splits paths at slashes and walks them through a tree of nodes, one tree per method. Add grows
// the tree and stores a route id on the node where a pattern ends; Match picks the tree and lets
// Find descend with backtracking. Nodes point at each other, which works because a deque never
// moves its elements when it grows at the end.
Router::Node* Router::NewNode() { return &nodes_.emplace_back(); }

void Router::Add(std::string_view method, std::string_view pattern, std::size_t route) {
  Node* root = nullptr;
  for (auto& tree : trees_) {
    if (tree.method == method) root = tree.root;
  }
  if (root == nullptr) {
    root = NewNode();
    trees_.push_back(Tree{std::string(method), root});
  }
  std::vector<std::string> names;
  Node* node = root;
  // Match drops one leading slash too, so both sides split alike; "/" becomes a single empty fixed
  // segment.
  std::string_view rest = pattern.empty() || pattern.front() != '/' ? pattern : pattern.substr(1);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    // A lone ":" is fixed text. Patterns with different names share one parameter node, so names
    // are kept per route and not per node.
    if (segment.size() > 1 && segment.front() == ':') {
      names.emplace_back(segment.substr(1));
      if (node->param == nullptr) node->param = NewNode();
      node = node->param;
    } else {
      Node* next = nullptr;
      for (auto& [text, child] : node->fixed) {
        if (text == segment) next = child;
      }
      if (next == nullptr) {
        next = NewNode();
        node->fixed.emplace_back(std::string(segment), next);
      }
      node = next;
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  // The first registration wins, and the ignored id gets no entry in param_names_.
  if (node->route) return;
  node->route = route;
  if (param_names_.size() <= route) param_names_.resize(route + 1);
  param_names_[route] = std::move(names);
}

const Router::Node* Router::Find(const Node& node, std::string_view rest,
                                 std::vector<std::string_view>& values) const {
  auto slash = rest.find('/');
  const bool last = slash == std::string_view::npos;
  std::string_view segment = rest.substr(0, slash);
  std::string_view next = last ? std::string_view{} : rest.substr(slash + 1);
  for (const auto& [text, child] : node.fixed) {
    if (text != segment) continue;
    if (last) {
      if (child->route) return child;
    } else if (const Node* found = Find(*child, next, values)) {
      return found;
    }
    break;
  }
  if (node.param != nullptr && !segment.empty()) {
    // The value is pushed before descending and popped on failure, so values holds just the
    // current branch. With "/a/b" and "/:x/c", the path "/a/c" enters fixed "a", finds no "c",
    // then succeeds with x = "a". The stored views point into the caller's path.
    values.push_back(segment);
    if (last) {
      if (node.param->route) return node.param;
    } else if (const Node* found = Find(*node.param, next, values)) {
      return found;
    }
    values.pop_back();
  }
  return nullptr;
}

std::optional<std::size_t> Router::Match(std::string_view method, std::string_view path,
                                         std::vector<std::string_view>& values) const {
  values.clear();
  if (path.empty() || path.front() != '/') return std::nullopt;
  for (const auto& tree : trees_) {
    if (tree.method != method) continue;
    if (const Node* found = Find(*tree.root, path.substr(1), values)) return found->route;
    values.clear();
    return std::nullopt;
  }
  return std::nullopt;
}

const std::vector<std::string>& Router::ParamNames(std::size_t route) const {
  // The index is unchecked: route must be an id that Add stored.
  return param_names_[route];
}

}  // namespace kb::http
