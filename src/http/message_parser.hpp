// An HTTP/1.1 request parser that keeps everything it reads in storage owned
// by the connection, so parsing a request reuses the same memory every time.
// On top of Beast's parser it holds requests to the framing rules of RFC 9112:
// a transfer coding list must end in one "chunked", an HTTP/1.1 request
// carries exactly one Host, and header lines are never folded.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // Gives back storage a large request left behind, keeping up to keep bytes
  // of each part for the next request.
  void Shrink(std::size_t keep) {
    if (body.capacity() > keep) std::string().swap(body);
    if (arena_.capacity() > keep) std::string().swap(arena_);
    if (fields_.capacity() * sizeof(fields_[0]) > keep) decltype(fields_)().swap(fields_);
  }
  std::string_view Method() const { return View(method_); }
  std::string_view Target() const { return View(target_); }
  std::size_t FieldCount() const { return fields_.size(); }
  std::pair<std::string_view, std::string_view> Field(std::size_t i) const {
    return {View(fields_[i].first), View(fields_[i].second)};
  }

  // Grows with the bytes that arrive, never with the length a client declares.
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
  std::string_view View(Span s) const {
    return std::string_view(arena_).substr(s.offset, s.length);
  }

  std::string arena_;
  Span method_, target_;
  std::vector<std::pair<Span, Span>> fields_;
};

class MessageParser final : public boost::beast::http::basic_parser<true> {
 public:
  explicit MessageParser(ParsedMessage& message) : message_(message) { message_.Clear(); }

  // Feeds bytes as basic_parser::put does, after looking for folded header
  // lines in the part of the header block not yet seen.
  std::size_t Put(boost::asio::const_buffer bytes, boost::beast::error_code& ec);

  // After a framing error: the request asked for a transfer coding other than
  // chunked, which this server does not decode (501 rather than 400).
  bool UnsupportedCoding() const { return unsupported_coding_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code&) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  void AddCodings(std::string_view list);

  ParsedMessage& message_;
  std::size_t scanned_ = 0;  // header bytes already searched for folding
  int version_ = 11;
  int hosts_ = 0;
  // Transfer codings over all Transfer-Encoding lines, in order.
  bool codings_ = false;
  int chunked_ = 0;
  bool chunked_last_ = false;
  bool other_coding_ = false;
  bool unsupported_coding_ = false;
};

}  // namespace kb::http
