// The request parser's framing checks, fed whole and one byte at a time (a
// fold or a coding list split across reads is judged the same).
#include "http/message_parser.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>
#include <string>

namespace kb::http {
namespace {

// Feeds complete requests to the parser and reduces each outcome to one of three verdicts, so a
// single table can demand the same answer for whole input and for single bytes. Every run gets a
// new message and a parser bound to it, and the parser stores fields and body in that message. The
// two later tests skip the verdict and inspect the message itself, for the fields it kept and the
// memory its body took.
enum class Verdict { Done, Refused, Unsupported };

Verdict Parse(const std::string& bytes, bool byte_by_byte) {
  ParsedMessage message;
  MessageParser parser(message);
  // Without eager mode a Beast parser returns after each structural element, such as the header,
  // even when more input is at hand. One call could then not carry a whole request to its end.
  parser.eager(true);
  std::string pending;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t step = byte_by_byte ? 1 : bytes.size();
    pending.append(bytes, i, step);
    i += step;
    boost::beast::error_code ec;
    const std::size_t used = parser.Put(boost::asio::buffer(pending), ec);
    // Put reports how many bytes it consumed. The rest stays in pending and is offered again with
    // the next byte, so an element split across reads is seen in one piece once it is complete.
    pending.erase(0, used);
    // Running short of input is normal when feeding single bytes, so it must not count as a
    // refusal.
    if (ec == boost::beast::http::error::need_more) continue;
    // The coding question is asked after an error has occurred, and it separates a well-framed
    // request with a coding that is not handled from a malformed one.
    if (ec) return parser.UnsupportedCoding() ? Verdict::Unsupported : Verdict::Refused;
    if (parser.is_done()) return Verdict::Done;
  }
  return Verdict::Refused;  // never complete
}

TEST(MessageParser, FramingRules) {
  const std::string post = "POST / HTTP/1.1\r\nHost: t\r\n";
  // Starts by ending the Transfer-Encoding line and the header, which post leaves open. Then come
  // one chunk of two bytes, the zero-size chunk and an empty trailer.
  const std::string chunks = "\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
  const struct {
    std::string bytes;
    // Chunked has to appear once and last; case, parameters and empty list elements do not matter.
    // Thus "gzip, chunked" is Unsupported, but "chunked, gzip" is Refused because the end of the
    // body could not be found. Two header lines are judged as one joined list.
    Verdict verdict;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: t\r\n\r\n", Verdict::Done},
      {"GET / HTTP/1.0\r\n\r\n", Verdict::Done},
      {"GET / HTTP/1.1\r\n\r\n", Verdict::Refused},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", Verdict::Refused},
      {"GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", Verdict::Refused},
      {"GET / HTTP/1.1\r\nHost: t\r\nX: a\r\n b\r\n\r\n", Verdict::Refused},
      {"GET / HTTP/1.1\r\nHost: t\r\nX:\r\n\tb\r\n\r\n", Verdict::Refused},
      {"GET / HTTP/1.1\r\n Host: t\r\n\r\n", Verdict::Refused},
      {post + "Transfer-Encoding: chunked" + chunks, Verdict::Done},
      {post + "Transfer-Encoding: CHUNKED ;x=1" + chunks, Verdict::Done},
      {post + "Transfer-Encoding: ,chunked," + chunks, Verdict::Done},
      {post + "Transfer-Encoding: xyz" + chunks, Verdict::Refused},
      {post + "Transfer-Encoding: identity" + chunks, Verdict::Refused},
      {post + "Transfer-Encoding: chunked, gzip" + chunks, Verdict::Refused},
      {post + "Transfer-Encoding: chunked, chunked" + chunks, Verdict::Refused},
      {post + "Transfer-Encoding: gzip, chunked" + chunks, Verdict::Unsupported},
      {post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked" + chunks,
       Verdict::Unsupported},
      // A body may hold anything a header may not.
      {post + "Content-Length: 5\r\n\r\n\r\n \r\n", Verdict::Done},
  };
  for (const auto& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      EXPECT_EQ(Parse(c.bytes, byte_by_byte), c.verdict)
          << (byte_by_byte ? "byte by byte: " : "whole: ") << c.bytes;
    }
  }
}

// The trailer of a chunked body comes after the header has been judged:
// its fields never join the request's, so a trailer cannot add a second Host
// or credentials the header did not carry.
TEST(MessageParser, TrailerFieldsAreNotHeaderFields) {
  const std::string request =
      "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n"
      "Host: x\r\nAuthorization: Bearer z\r\n\r\n";
  ParsedMessage message;
  MessageParser parser(message);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.Put(boost::asio::buffer(request), ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(parser.is_done());
  EXPECT_EQ(message.body, "{}");
  // Host and Transfer-Encoding from the header make two; a stored trailer would make four. The
  // assertion also guards the indexed reads below.
  ASSERT_EQ(message.FieldCount(), 2u);
  EXPECT_EQ(message.Field(0).first, "Host");
  EXPECT_EQ(message.Field(0).second, "t");
  EXPECT_EQ(message.Field(1).first, "Transfer-Encoding");
}

TEST(MessageParser, BodyGrowsWithTheBytesThatArriveNotTheDeclaredLength) {
  ParsedMessage message;
  MessageParser parser(message);
  parser.eager(true);
  // The limit is 1,048,576 bytes, so the declared 1,000,000 is within it and the length is not
  // rejected outright.
  parser.body_limit(1 << 20);
  const std::string head = "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\nabc";
  boost::beast::error_code ec;
  parser.Put(boost::asio::buffer(head), ec);
  EXPECT_EQ(message.body, "abc");
  // Capacity is checked because a reservation of the declared length would not show in the size,
  // which is 3 either way.
  EXPECT_LT(message.body.capacity(), 4096u);
}

}  // namespace
}  // namespace kb::http
