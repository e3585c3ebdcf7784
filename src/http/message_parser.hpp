// An HTTP/1.1 request parser that keeps everything it reads in storage owned
// by the connection, so parsing a request reuses the same memory every time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

namespace kb::http {

// The parsed request line, header fields and body of one message.
class ParsedMessage {
 public:
  void Clear() {
    arena_.clear();
    fields_.clear();
    body.clear();
    expect_continue = false;
  }
  std::string_view Method() const { return View(method_); }
  std::string_view Target() const { return View(target_); }
  std::size_t FieldCount() const { return fields_.size(); }
  std::pair<std::string_view, std::string_view> Field(std::size_t i) const {
    return {View(fields_[i].first), View(fields_[i].second)};
  }

  std::string body;
  bool expect_continue = false;

 private:
  friend class MessageParser;
  struct Span {
    std::uint32_t offset = 0, length = 0;
  };
  Span Keep(std::string_view s) {
    Span span{static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(s.size())};
    arena_.append(s);
    return span;
  }
  std::string_view View(Span s) const { return std::string_view(arena_).substr(s.offset, s.length); }

  std::string arena_;
  Span method_, target_;
  std::vector<std::pair<Span, Span>> fields_;
};

class MessageParser final : public boost::beast::http::basic_parser<true> {
 public:
  explicit MessageParser(ParsedMessage& message) : message_(message) { message_.Clear(); }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(boost::optional<std::uint64_t> const& content_length,
                         error_code&) override;
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  ParsedMessage& message_;
};

}  // namespace kb::http
