// Path text helpers: joining group paths, lexical cleaning, splitting the
// request-target, escaping a path for a Location header.
#pragma once

#include <string>
#include <string_view>

namespace kb::http {

// Lexical cleaning: runs of slashes become one, "." and ".." elements are
// resolved, a trailing slash is removed; "" becomes ".".
std::string CleanPath(std::string_view path);

// base + relative, cleaned; a trailing slash of relative is kept.
// JoinPaths("/api", "/") == "/api/", JoinPaths("/api/", "/locations") == "/api/locations".
std::string JoinPaths(std::string_view base, std::string_view relative);

// An X-Forwarded-Prefix value made safe for a redirect: cleaned, every
// character other than letters, digits, "/" and "-" removed, slash runs
// collapsed. Empty when the header gives nothing usable.
std::string CleanForwardedPrefix(std::string_view header);

// The path with one trailing slash removed, or added when it has none.
std::string ToggleTrailingSlash(std::string_view path);

// Percent-escapes what may not stand in a URL path.
void AppendEscapedPath(std::string& out, std::string_view path);

// The raw path and query of a request-target (origin or absolute form).
struct TargetParts {
  std::string_view path;
  std::string_view query;
};
TargetParts SplitTarget(std::string_view target);

}  // namespace kb::http
