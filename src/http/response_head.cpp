// Response header block with a Date value cached once per second per thread.
#include "http/response_head.hpp"

#include <charconv>

#include <boost/beast/http/status.hpp>

#include "common/second_stamp.hpp"

namespace kb::http {
namespace {

// Builds the status line and headers of one answer at the end of the caller's buffer, leaving what
// is already there untouched and writing no body bytes. AppendResponseHead drives the work, and
// the formatted date lives in a thread_local object, so threads share no date state and need no
// lock.
std::string_view DateNow() {
  thread_local SecondStamp date("%a, %d %b %Y %H:%M:%S GMT", Zone::Utc);
  return date.Now();
}

void AppendNumber(std::string& out, std::size_t n) {
  // The largest 64-bit size has 20 digits, so to_chars cannot run out of room here.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace

void AppendResponseHead(std::string& out, const Response& r, bool close, bool chunked) {
  out.append("HTTP/1.1 ");
  AppendNumber(out, r.status);
  out.push_back(' ');
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(r.status));
  out.append(reason.data(), reason.size()).append("\r\n");
  if (!r.content_type.empty()) out.append("Content-Type: ").append(r.content_type).append("\r\n");
  if (chunked) {
    out.append("Transfer-Encoding: chunked\r\n");
  } else if (r.status >= 200 && r.status != 204 && r.status != 304) {
    out.append("Content-Length: ");
    AppendNumber(out, r.HeldBody().size());
    out.append("\r\n");
  }
  out.append("Date: ").append(DateNow()).append("\r\n");
  // Every answer, errors and the engine's own refusals included: a browser
  // must never read a JSON or text body as HTML or script.
  out.append("X-Content-Type-Options: nosniff\r\n");
  for (const auto& [name, value] : r.headers) out.append(name).append(": ").append(value).append("\r\n");
  if (close) out.append("Connection: close\r\n");
  out.append("\r\n");
}

}  // namespace kb::http
