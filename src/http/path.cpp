// Path text helpers.
#include "http/path.hpp"

#include <vector>

namespace kb::http {

// Walks the path element by element and keeps a stack of views into it, so nothing is copied until
// the result is joined. "/a/./b//../c" stacks a and b, pops b at "..", then adds c and gives
// "/a/c".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view element = path.substr(i, slash - i);
    i = slash + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A ".." cancels the element before it, but not an earlier ".." that was kept because
      // nothing stood before it. Above the root it is dropped, so "/../b" gives "/b"; in a
      // relative path it stays, so "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(element);
      }
      continue;
    }
    parts.push_back(element);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // Only a relative path can end up empty, as "a/.." does; a rooted one still has its slash.
  if (out.empty()) return ".";
  return out;
}

// An empty relative path returns base as it is, without cleaning. Otherwise the result always
// starts with a slash: "api" and "v1" give "/api/v1".
std::string JoinPaths(std::string_view base, std::string_view relative) {
  if (relative.empty()) return std::string(base);
  std::string joined(base);
  joined.push_back('/');
  joined.append(relative);
  std::string out = CleanPath(joined);
  if (out == ".") out = "/";
  if (out.front() != '/') out.insert(out.begin(), '/');
  // CleanPath removed the trailing slash, so it is put back here; the check on out keeps the root
  // from becoming "//".
  if (relative.back() == '/' && out.back() != '/') out.push_back('/');
  return out;
}

std::string CleanForwardedPrefix(std::string_view header) {
  if (header.empty()) return {};
  std::string cleaned = CleanPath(header);
  if (cleaned == ".") return {};
  std::string out;
  out.reserve(cleaned.size());
  for (char c : cleaned) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '/' || c == '-';
    if (!keep) continue;
    // Dropping characters can bring two slashes together after CleanPath has already run: "/a/_/b"
    // would become "/a//b" without this check.
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

std::string ToggleTrailingSlash(std::string_view path) {
  if (!path.empty() && path.back() == '/') return std::string(path.substr(0, path.size() - 1));
  std::string out(path);
  out.push_back('/');
  return out;
}

// Expects a decoded path: "%" is not in the plain set, so "%20" would come out as "%2520". "?" and
// "#" are escaped too and cannot end the path early.
void AppendEscapedPath(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The unsigned type keeps bytes from 0x80 up positive, so the shift below gives a valid index:
  // 0xC3 becomes "%C3".
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~/:@!$&'()*+,;=").find(static_cast<char>(c)) !=
                     std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

TargetParts SplitTarget(std::string_view target) {
  // Absolute form "http://host/path?q": drop scheme and authority.
  if (auto scheme = target.find("://"); scheme != std::string_view::npos &&
                                        target.find('/') == scheme + 1) {
    auto slash = target.find('/', scheme + 3);
    auto question = target.find('?', scheme + 3);
    if (slash == std::string_view::npos || (question != std::string_view::npos && question < slash)) {
      target = question == std::string_view::npos ? std::string_view("/")
                                                  : target.substr(question);
      if (target.front() == '?') {
        return TargetParts{"/", target.substr(1)};
      }
    } else {
      target = target.substr(slash);
    }
  }
  auto question = target.find('?');
  if (question == std::string_view::npos) return TargetParts{target, {}};
  return TargetParts{target.substr(0, question), target.substr(question + 1)};
}

}  // namespace kb::http
