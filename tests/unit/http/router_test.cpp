// Route matching and trailing-slash redirect decisions.
#include <gtest/gtest.h>

#include "http/dispatch.hpp"
#include "http/path.hpp"
#include "http/router.hpp"

namespace kb::http {
namespace {

// Builds one small routing table and uses it for both matching and trailing-slash redirects, so a
// change to a route can affect either test. Each route's number is its row in the table, and a
// match returns that number along with the parameter values taken from the path. A redirect is
// decided against the same routes, then combined with the query and a cleaned prefix. The joining
// and cleaning of path text are also tested without a router.
Router SampleRouter() {
  Router r;
  // Row order matters: the match cases expect these indexes, from 0 for /health to 8 for /api/.
  // Append new routes at the end, or the later numbers shift.
  const char* routes[][2] = {
      {"GET", "/health"},
      {"GET", "/api/items"},
      {"POST", "/api/items"},
      {"GET", "/api/items/:id"},
      {"GET", "/api/items/search"},
      {"GET", "/api/locations/:id/children"},
      {"GET", "/api/operations/items/:item_id/placements"},
      {"GET", "/api/locations"},
      {"GET", "/api/"},
  };
  for (std::size_t i = 0; i < std::size(routes); ++i) r.Add(routes[i][0], routes[i][1], i);
  return r;
}

TEST(Router, Matches) {
  struct Case {
    const char* method;
    const char* path;
    int route;  // -1: no match
    // One value for each parameter, in path order. A fixed segment wins over a parameter, so
    // "search" gives route 4 with no values, while "Search" differs in case and gives route 3. A
    // parameter does not match an empty segment.
    std::vector<std::string_view> values;
  };
  const Case cases[] = {
      {"GET", "/health", 0, {}},
      {"GET", "/Health", -1, {}},
      {"GET", "/api/items", 1, {}},
      {"POST", "/api/items", 2, {}},
      {"DELETE", "/api/items", -1, {}},
      {"HEAD", "/health", -1, {}},
      {"GET", "/api/items/abc", 3, {"abc"}},
      {"GET", "/api/items/search", 4, {}},
      {"GET", "/api/items/Search", 3, {"Search"}},
      {"GET", "/api/items/", -1, {}},
      {"GET", "/api/items/a/b", -1, {}},
      {"GET", "/api/locations/x y/children", 5, {"x y"}},
      {"GET", "/api/locations//children", -1, {}},
      {"GET", "/api/operations/items/7/placements", 6, {"7"}},
      {"GET", "/api", -1, {}},
      {"GET", "/api/", 8, {}},
      {"GET", "", -1, {}},
  };
  Router r = SampleRouter();
  for (const auto& c : cases) {
    std::vector<std::string_view> values;
    auto found = r.Match(c.method, c.path, values);
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(found ? static_cast<int>(*found) : -1, c.route);
    // What a failed match leaves in values is not part of the contract checked here.
    if (found) {
      EXPECT_EQ(values, c.values);
    }
  }
}

TEST(Router, FixedBranchFallsBackToParameter) {
  Router r;
  r.Add("GET", "/a/fixed/x", 0);
  r.Add("GET", "/a/:p/y", 1);
  std::vector<std::string_view> values;
  // The fixed branch matches the second segment but has no y below it. The router must go back and
  // try :p, which then captures "fixed".
  EXPECT_EQ(r.Match("GET", "/a/fixed/y", values), 1u);
  EXPECT_EQ(values, std::vector<std::string_view>{"fixed"});
  EXPECT_EQ(r.ParamNames(1), std::vector<std::string>{"p"});
}

TEST(GroupPaths, Join) {
  struct Case {
    const char* base;
    const char* relative;
    // Exactly one slash ends up at the seam. A trailing slash of the relative part is kept, and an
    // empty relative part leaves the base unchanged.
    const char* joined;
  } cases[] = {
      {"", "/health", "/health"},
      {"", "/api", "/api"},
      {"/api", "/", "/api/"},
      {"/api/", "/locations", "/api/locations"},
      {"/api", "/auth", "/api/auth"},
      {"/api/", "/items/:id", "/api/items/:id"},
      {"/api", "", "/api"},
      {"/api", "/x/", "/api/x/"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPaths(c.base, c.relative), c.joined) << c.base << c.relative;
}

TEST(Redirect, Decisions) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    // An absent prefix and an empty one both leave the location bare. Others are cleaned before
    // use: "//v1//x<y>/" becomes /v1/xy.
    std::optional<std::string_view> prefix;
    // GET gets 301, while POST gets 307, which tells the client to repeat the method and body. A
    // redirect needs a route for the same method at the other spelling, so DELETE on /api/items/
    // gets none.
    unsigned status;  // 0: no redirect
    const char* location;
  };
  const Case cases[] = {
      {"GET", "/api/locations/", "", {}, 301, "/api/locations"},
      {"POST", "/api/items/", "", {}, 307, "/api/items"},
      {"GET", "/api/items/", "a=1&b=2", {}, 301, "/api/items?a=1&b=2"},
      {"GET", "/health/", "", {}, 301, "/health"},
      {"GET", "/api", "", {}, 301, "/api/"},
      {"DELETE", "/api/items/", "", {}, 0, ""},
      {"GET", "/", "", {}, 0, ""},
      {"CONNECT", "/health/", "", {}, 0, ""},
      {"GET", "/nothing/", "", {}, 0, ""},
      {"GET", "/api/locations/", "", "/v1", 301, "/v1/api/locations"},
      {"GET", "/api/locations/", "", "//v1//x<y>/", 301, "/v1/xy/api/locations"},
      {"GET", "/api/locations/", "q", "", 301, "/api/locations?q"},
  };
  Router r = SampleRouter();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto redirect = FindRedirect(r, c.method, c.path, c.query, c.prefix);
    if (c.status == 0) {
      EXPECT_FALSE(redirect.has_value());
      // Skips the checks below, which would dereference an empty optional.
      continue;
    }
    ASSERT_TRUE(redirect.has_value());
    EXPECT_EQ(redirect->status, c.status);
    EXPECT_EQ(redirect->location, c.location);
  }
}

TEST(ForwardedPrefix, Cleaning) {
  struct Case {
    const char* header;
    // Dot segments are resolved before other characters are removed: /x/../y gives /y, whereas
    // removing the dots first would leave /x/y. A percent sign is dropped without decoding, so %2F
    // leaves 2F.
    const char* cleaned;
  } cases[] = {
      {"", ""},
      {"/v1", "/v1"},
      {"/v1/", "/v1"},
      {"//a//b", "/a/b"},
      {"/a b/c.d", "/ab/cd"},
      {"/x/../y", "/y"},
      {"/%2F/", "/2F"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanForwardedPrefix(c.header), c.cleaned) << c.header;
}

}  // namespace
}  // namespace kb::http
