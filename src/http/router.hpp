// The route table compiled into one segment tree per method. ":name"
// segments match one non-empty segment; fixed segments are tried first and a
// parameter only when the fixed branch finds no route.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kb::http {

class Router {
 public:
  // Registers pattern (a full path such as "/api/items/:id") for method under
  // route id. A second registration of the same method and pattern is ignored.
  void Add(std::string_view method, std::string_view pattern, std::size_t route);

  // The route for method and decoded path. values receives the text of each
  // ":name" segment in pattern order; ParamNames(route) gives their names.
  std::optional<std::size_t> Match(std::string_view method, std::string_view path,
                                   std::vector<std::string_view>& values) const;

  const std::vector<std::string>& ParamNames(std::size_t route) const;

 private:
  struct Node {
    std::vector<std::pair<std::string, Node*>> fixed;
    Node* param = nullptr;
    std::optional<std::size_t> route;
  };
  struct Tree {
    std::string method;
    Node* root;
  };

  Node* NewNode();
  const Node* Find(const Node& node, std::string_view rest,
                   std::vector<std::string_view>& values) const;

  std::deque<Node> nodes_;
  std::vector<Tree> trees_;
  std::vector<std::vector<std::string>> param_names_;  // indexed by route id
};

}  // namespace kb::http
