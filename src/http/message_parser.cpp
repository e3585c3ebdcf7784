// Request parser callbacks and the framing checks.
#include "http/message_parser.hpp"

#include <strings.h>

#include <boost/beast/http/error.hpp>
#include <cstring>

namespace kb::http {

namespace bhttp = boost::beast::http;

namespace {

bool Equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::size_t MessageParser::Put(boost::asio::const_buffer bytes, error_code& ec) {
  if (!is_header_done()) {
    // A line of the header block that starts with a space or a tab is
    // obs-fold (or white space before the first field): refused, since
    // parsers that unfold it and parsers that do not read different requests.
    // The block ends at the first empty line.
    const std::string_view seen(static_cast<const char*>(bytes.data()), bytes.size());
    for (std::size_t at = scanned_; at + 1 < seen.size(); ++at) {
      const void* found = std::memchr(seen.data() + at, '\n', seen.size() - 1 - at);
      if (found == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const char*>(found) - seen.data());
      const char next = seen[at + 1];
      if (next == ' ' || next == '\t') {
        ec = bhttp::error::bad_field;
        return 0;
      }
      if (next == '\r' || next == '\n') break;
    }
    scanned_ = seen.empty() ? 0 : seen.size() - 1;
  }
  const std::size_t used = put(bytes, ec);
  if (used > 0) scanned_ = 0;
  return used;
}

void MessageParser::on_request_impl(bhttp::verb, string_view method, string_view target,
                                    int version, error_code&) {
  version_ = version;
  message_.method_ = message_.Keep(method);
  message_.target_ = message_.Keep(target);
}

void MessageParser::on_field_impl(bhttp::field name, string_view name_string, string_view value,
                                  error_code&) {
  // Fields of a chunked body's trailer arrive after the header was judged;
  // they are not the request's fields (a trailer could otherwise add a
  // second Host or credentials), so they are dropped.
  if (is_header_done()) return;
  if (name == bhttp::field::expect && Equals(value, "100-continue")) {
    message_.expect_continue = true;
  } else if (name == bhttp::field::host) {
    ++hosts_;
  } else if (name == bhttp::field::transfer_encoding) {
    AddCodings(value);
  }
  auto n = message_.Keep(name_string);
  auto v = message_.Keep(value);
  message_.fields_.emplace_back(n, v);
}

void MessageParser::AddCodings(std::string_view list) {
  codings_ = true;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view coding = list.substr(0, comma);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    coding = Trim(coding.substr(0, coding.find(';')));
    if (coding.empty()) continue;  // empty list elements do not count
    chunked_last_ = Equals(coding, "chunked");
    if (chunked_last_) {
      ++chunked_;
    } else {
      other_coding_ = true;
    }
  }
}

void MessageParser::on_header_impl(error_code& ec) {
  // RFC 9112 §3.2: exactly one Host in HTTP/1.1, never two in any version.
  if (hosts_ > 1 || (hosts_ == 0 && version_ >= 11)) {
    ec = bhttp::error::bad_field;
    return;
  }
  // §6.1 and §6.3: the final coding must be chunked, and chunked only once;
  // without it the body's end is unknown, and guessing it lets bytes of one
  // request run as another.
  if (codings_) {
    if (!chunked_last_ || chunked_ != 1) {
      ec = bhttp::error::bad_transfer_encoding;
      return;
    }
    if (other_coding_) {
      unsupported_coding_ = true;
      ec = bhttp::error::bad_transfer_encoding;
    }
  }
}

std::size_t MessageParser::on_body_impl(string_view body, error_code&) {
  message_.body.append(body);
  return body.size();
}

std::size_t MessageParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  message_.body.append(body);
  return body.size();
}

}  // namespace kb::http
