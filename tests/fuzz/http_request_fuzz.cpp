// Fuzz target for the HTTP request parser, read the way a connection reads:
// MessageParser::Put (which also looks for folded header lines) fed from a
// test stream that hands out the input in pieces of a size the first byte
// chooses, with the connection's header and body
// limits, message after message while the connection stays open. Each parsed
// message, written back in plain Content-Length form, parses to the same
// request.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <strings.h>

#include "fuzz_check.hpp"
#include "http/message_parser.hpp"

namespace {

namespace bhttp = boost::beast::http;
using kb::http::MessageParser;
using kb::http::ParsedMessage;

// The connection's limits, kept small enough to be reached by the fuzzer.
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyLimit = 64 * 1024;

void Configure(MessageParser& parser) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  parser.eager(true);
}

bool IsFraming(std::string_view name) {
  return (name.size() == 14 && ::strncasecmp(name.data(), "content-length", 14) == 0) ||
         (name.size() == 17 && ::strncasecmp(name.data(), "transfer-encoding", 17) == 0);
}

bool HasHost(const ParsedMessage& m) {
  for (std::size_t i = 0; i < m.FieldCount(); ++i) {
    const std::string_view name = m.Field(i).first;
    if (name.size() == 4 && ::strncasecmp(name.data(), "host", 4) == 0) return true;
  }
  return false;
}

// The rewrite is HTTP/1.1, which needs a Host: an HTTP/1.0 request without
// one gets one added after its own fields.
std::string Rewrite(const ParsedMessage& m) {
  std::string out;
  out.append(m.Method()).append(" ").append(m.Target()).append(" HTTP/1.1\r\n");
  for (std::size_t i = 0; i < m.FieldCount(); ++i) {
    auto [name, value] = m.Field(i);
    if (IsFraming(name)) continue;
    out.append(name).append(": ").append(value).append("\r\n");
  }
  if (!HasHost(m)) out.append("Host: fuzz\r\n");
  out.append("Content-Length: ").append(std::to_string(m.body.size())).append("\r\n\r\n");
  out.append(m.body);
  return out;
}

void CheckRewrite(const ParsedMessage& first) {
  const std::string text = Rewrite(first);
  ParsedMessage second;
  MessageParser parser(second);
  parser.header_limit(kHeaderLimit * 2);  // the rewrite may add a line
  parser.body_limit(kBodyLimit);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(text), ec);
  KB_FUZZ_CHECK(!ec && parser.is_done());
  KB_FUZZ_CHECK(second.Method() == first.Method() && second.Target() == first.Target());
  KB_FUZZ_CHECK(second.body == first.body);
  KB_FUZZ_CHECK(second.expect_continue == first.expect_continue);
  std::size_t j = 0;
  for (std::size_t i = 0; i < first.FieldCount(); ++i) {
    if (IsFraming(first.Field(i).first)) continue;
    KB_FUZZ_CHECK(j < second.FieldCount() && second.Field(j) == first.Field(i));
    ++j;
  }
  // The Content-Length line, and the Host line when one was added.
  KB_FUZZ_CHECK(j + (HasHost(first) ? 1 : 2) == second.FieldCount());
}

// One message through MessageParser::Put, the loop a connection runs: what
// the parser does not use stays in the buffer for the next piece.
bool ReadOne(boost::beast::test::stream& stream, boost::beast::flat_buffer& buffer,
             MessageParser& parser) {
  for (;;) {
    if (buffer.size() > 0) {
      boost::beast::error_code ec;
      const std::size_t used = parser.Put(buffer.data(), ec);
      buffer.consume(used);
      if (ec && ec != bhttp::error::need_more) return false;
      if (parser.is_done()) return true;
      if (!ec && used > 0 && buffer.size() > 0) continue;
    }
    if (buffer.size() >= kHeaderLimit) return false;
    boost::beast::error_code ec;
    buffer.commit(stream.read_some(buffer.prepare(4096), ec));
    if (ec) {
      if (!parser.got_some()) return false;
      boost::beast::error_code eof_ec;
      parser.put_eof(eof_ec);
      return !eof_ec && parser.is_done();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  boost::asio::io_context io;
  boost::beast::test::stream stream(io, input);
  stream.read_size(piece);
  stream.close_remote();  // the client sends the input, then ends its side
  boost::beast::flat_buffer buffer;
  ParsedMessage message;
  for (;;) {
    MessageParser parser(message);
    Configure(parser);
    if (!ReadOne(stream, buffer, parser)) break;
    KB_FUZZ_CHECK(parser.is_done());
    KB_FUZZ_CHECK(!message.Method().empty() && !message.Target().empty());
    KB_FUZZ_CHECK(message.body.size() <= kBodyLimit);
    CheckRewrite(message);
    if (!parser.keep_alive()) break;
  }
  return 0;
}
