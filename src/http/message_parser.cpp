// Request parser callbacks.
#include "http/message_parser.hpp"

#include <strings.h>

namespace kb::http {

void MessageParser::on_request_impl(boost::beast::http::verb, string_view method,
                                    string_view target, int, error_code&) {
  message_.method_ = message_.Keep(method);
  message_.target_ = message_.Keep(target);
}

void MessageParser::on_field_impl(boost::beast::http::field name, string_view name_string,
                                  string_view value, error_code&) {
  if (name == boost::beast::http::field::expect && value.size() == 12 &&
      ::strncasecmp(value.data(), "100-continue", 12) == 0) {
    message_.expect_continue = true;
  }
  auto n = message_.Keep(name_string);
  auto v = message_.Keep(value);
  message_.fields_.emplace_back(n, v);
}

void MessageParser::on_body_init_impl(boost::optional<std::uint64_t> const& content_length,
                                      error_code&) {
  if (content_length) message_.body.reserve(static_cast<std::size_t>(*content_length));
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
