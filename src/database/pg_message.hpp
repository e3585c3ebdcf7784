// What libpq says: its error texts without their trailing line feeds, and
// server notices, which every connection this program opens drops.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>

namespace kb::database {

inline std::string TrimmedMessage(const char* text) {
  std::string_view view = text != nullptr ? std::string_view(text) : std::string_view();
  while (!view.empty() && (view.back() == '\n' || view.back() == '\r')) view.remove_suffix(1);
  return std::string(view);
}

// Server notices (among them the one a terminated session leaves behind) are
// not this program's output.
inline void DropNotice(void*, const char*) {}
inline void IgnoreNotices(PGconn* conn) { PQsetNoticeProcessor(conn, DropNotice, nullptr); }

}  // namespace kb::database
