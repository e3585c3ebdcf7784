// Fuzz target for the router: a request line's method and path against the
// service's route table, and against routes made from the input itself. A
// match hands out one non-empty segment per parameter, and putting those
// values back into the pattern gives the path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "http/dispatch.hpp"
#include "http/router.hpp"

namespace {

using kb::http::Router;

struct Pattern {
  std::string_view method;
  std::string_view path;
};

// The service's routes, as it registers them.
constexpr Pattern kServiceRoutes[] = {
    {"GET", "/health"},
    {"GET", "/docs"},
    {"GET", "/openapi.yaml"},
    {"POST", "/api/auth/register"},
    {"POST", "/api/auth/login"},
    {"GET", "/api/organizations/:id"},
    {"PUT", "/api/organizations/:id"},
    {"GET", "/api/locations"},
    {"POST", "/api/locations"},
    {"GET", "/api/locations/:id"},
    {"PUT", "/api/locations/:id"},
    {"DELETE", "/api/locations/:id"},
    {"GET", "/api/locations/:id/children"},
    {"GET", "/api/items"},
    {"POST", "/api/items"},
    {"GET", "/api/items/:id"},
    {"PUT", "/api/items/:id"},
    {"DELETE", "/api/items/:id"},
    {"GET", "/api/items/search"},
    {"POST", "/api/operations/place-item"},
    {"POST", "/api/operations/move-item/:id"},
    {"GET", "/api/operations/search"},
    {"GET", "/api/operations/history"},
    {"GET", "/api/operations/items/:item_id/placements"},
    {"GET", "/api/operations/locations/:location_id/placements"},
    {"PUT", "/api/operations/placements/:id/quantity"},
    {"DELETE", "/api/operations/placements/:id"},
    {"GET", "/api/templates"},
    {"POST", "/api/templates/:id/apply"},
};

// The pattern with each ":name" segment replaced by the next value.
std::string Substitute(std::string_view pattern, const std::vector<std::string_view>& values) {
  std::string out;
  std::size_t next = 0;
  std::size_t start = 0;
  for (;;) {
    const auto slash = pattern.find('/', start);
    const auto segment = pattern.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment.size() > 1 && segment.front() == ':') {
      KB_FUZZ_CHECK(next < values.size());
      out += values[next++];
    } else {
      out += segment;
    }
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  KB_FUZZ_CHECK(next == values.size());
  return out;
}

void CheckMatch(const Router& router, const std::vector<Pattern>& patterns, std::string_view method,
                std::string_view path) {
  std::vector<std::string_view> values;
  auto route = router.Match(method, path, values);
  if (!route) {
    (void)kb::http::FindRedirect(router, method, path, "a=b", std::nullopt);
    return;
  }
  KB_FUZZ_CHECK(*route < patterns.size());
  KB_FUZZ_CHECK(patterns[*route].method == method);
  KB_FUZZ_CHECK(router.ParamNames(*route).size() == values.size());
  for (auto value : values) {
    KB_FUZZ_CHECK(!value.empty() && value.find('/') == std::string_view::npos);
  }
  std::string_view bare = path;
  if (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
  std::string_view pattern = patterns[*route].path;
  if (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
  KB_FUZZ_CHECK(Substitute(pattern, values) == bare);
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto feed = text.find('\n');
    lines.push_back(text.substr(0, feed));
    if (feed == std::string_view::npos) return lines;
    text.remove_prefix(feed + 1);
  }
}

}  // namespace

// Input: lines "<method> <path>"; the last is the request, the others become
// extra routes of an input-made router.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<Pattern> patterns;
  for (auto line : Lines(text)) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
      patterns.push_back({"GET", line});
    } else {
      patterns.push_back({line.substr(0, space), line.substr(space + 1)});
    }
  }
  const Pattern request = patterns.back();
  patterns.pop_back();

  static const auto service = [] {
    Router router;
    for (std::size_t i = 0; i < std::size(kServiceRoutes); ++i) {
      router.Add(kServiceRoutes[i].method, kServiceRoutes[i].path, i);
    }
    return router;
  }();
  static const std::vector<Pattern> service_patterns(std::begin(kServiceRoutes),
                                                     std::end(kServiceRoutes));
  CheckMatch(service, service_patterns, request.method, request.path);

  // Routes from the input: the first registration of a pattern wins, so a
  // match must be to a pattern that substitutes to the path (checked above)
  // of the same method.
  Router made;
  for (std::size_t i = 0; i < patterns.size(); ++i) made.Add(patterns[i].method, patterns[i].path, i);
  CheckMatch(made, patterns, request.method, request.path);
  return 0;
}
