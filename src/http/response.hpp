// What a handler writes. The engine turns it into the HTTP answer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"

namespace kb::http {

class LiveBody;  // live_body.hpp

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// The rest of an answer too large to hold at once. The engine pulls a piece
// whenever the socket has taken what it was given, so a client that reads
// slowly holds the producer back instead of making the answer pile up.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Appends the next piece to out; true while more pieces follow. An error
  // ends the connection without the answer's end (its status is sent by
  // then), so the client can tell the body is cut short.
  virtual boost::asio::awaitable<Result<bool>> Next(std::string& out) = 0;
};

struct Response {
  unsigned status = 200;
  std::string_view content_type;  // static text only
  std::string body;
  // Bytes that live as long as the program (files built into the binary):
  // when set, they are the body, sent from where they lie without a copy.
  std::string_view lasting_body;
  // When set, the body is `body` followed by what this gives (see
  // BodySource). An answer that ends within the connection's send budget
  // still goes out whole with its length; a longer one is sent in chunks as
  // it is produced.
  std::shared_ptr<BodySource> rest;
  // When set, the answer stays open after body and rest, fed by what this
  // is given (see LiveBody), and the connection closes when it ends. The
  // header and idle time-outs do not apply to it; the write time-out applies
  // to each of its writes.
  std::shared_ptr<LiveBody> live;
  std::vector<std::pair<std::string_view, std::string>> headers;  // rare extras
  // Error texts recorded while handling; the access log prints them.
  std::vector<std::string> errors;
  bool written = false;

  // A JSON answer; body is already rendered JSON text.
  void Json(unsigned code, std::string json) {
    status = code;
    content_type = kJsonContentType;
    ClearBody();
    body = std::move(json);
    written = true;
  }
  // A JSON answer to be written straight into body, which this empties and
  // returns.
  std::string& JsonBody(unsigned code) {
    status = code;
    content_type = kJsonContentType;
    ClearBody();
    written = true;
    return body;
  }
  // 200 with bytes that live as long as the program, sent without a copy.
  void Lasting(std::string_view type, std::string_view bytes) {
    status = 200;
    content_type = type;
    ClearBody();
    lasting_body = bytes;
    written = true;
  }
  // Empties every kind of body.
  void ClearBody() {
    body.clear();
    lasting_body = {};
    rest.reset();
    live.reset();
  }
  // The bytes of a body held whole (not one with a rest to come).
  std::string_view HeldBody() const {
    return lasting_body.empty() ? std::string_view(body) : lasting_body;
  }
  // {"error": message}
  void JsonError(unsigned code, std::string_view message);
  // 204 with the JSON content type and an empty body.
  void NoContent() {
    status = 204;
    content_type = kJsonContentType;
    ClearBody();
    written = true;
  }
};

}  // namespace kb::http
