// Fault reports.
#include "http/recovery.hpp"

#include <strings.h>

#include <ctime>

#include "common/second_stamp.hpp"
#include "http/access_log.hpp"
#include "http/request_access.hpp"

namespace kb::http {
namespace {

constexpr std::string_view kRed = "\033[31m";
constexpr std::string_view kReset = "\033[0m";

// Compares at each offset, ignoring case. The loop bound keeps the comparison inside the view,
// which need not end in a null byte.
bool Contains(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (::strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

}  // namespace

// A fault arrives here only as text, so it is classified by the system's wording, and text around
// it does not matter: "write: Broken pipe" matches.
bool IsBrokenConnection(std::string_view fault) {
  return Contains(fault, "broken pipe") || Contains(fault, "connection reset by peer");
}

std::string DumpRequestHead(const Request& request) {
  std::string out;
  out.append(request.Method()).push_back(' ');
  out.append(RequestAccess::Target(request)).append(" HTTP/1.1\r\n");
  for (const auto& [name, value] : RequestAccess::Headers(request)) {
    out.append(name).append(": ");
    // 13 is the length of "Authorization"; testing the size first keeps longer names that merely
    // begin with it from matching.
    if (name.size() == 13 && ::strncasecmp(name.data(), "Authorization", 13) == 0) {
      out.push_back('*');
    } else {
      out.append(value);
    }
    out.append("\r\n");
  }
  out.append("\r\n");
  return out;
}

// A broken connection is reported with its request head even when debug is off, and without the
// "[Recovery]" tag. Other faults include the head only in debug mode.
std::string RecoveryReport(const Request& request, std::string_view fault, bool debug) {
  std::string out("\n\n");
  out.append(kRed).append(FormatSeconds(std::time(nullptr), Zone::Local, "%Y/%m/%d %H:%M:%S "));
  if (IsBrokenConnection(fault)) {
    out.append(fault).push_back('\n');
    out.append(DumpRequestHead(request));
  } else {
    out.append("[Recovery] ").append(LocalStampNow()).append(" panic recovered:\n");
    if (debug) out.append(DumpRequestHead(request)).push_back('\n');
    out.append(fault).push_back('\n');
  }
  // The reset must come last, or whatever the terminal prints next would stay red.
  out.append(kReset);
  return out;
}

}  // namespace kb::http
