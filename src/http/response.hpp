// What a handler writes. The engine turns it into the HTTP answer.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kb::http {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

struct Response {
  unsigned status = 200;
  std::string_view content_type;  // static text only
  std::string body;
  std::vector<std::pair<std::string_view, std::string>> headers;  // rare extras
  // Error texts recorded while handling; the access log prints them.
  std::vector<std::string> errors;
  bool written = false;

  // A JSON answer; body is already rendered JSON text.
  void Json(unsigned code, std::string json) {
    status = code;
    content_type = kJsonContentType;
    body = std::move(json);
    written = true;
  }
  // A JSON answer to be written straight into body, which this empties and
  // returns.
  std::string& JsonBody(unsigned code) {
    status = code;
    content_type = kJsonContentType;
    body.clear();
    written = true;
    return body;
  }
  // {"error": message}
  void JsonError(unsigned code, std::string_view message);
  // 204 with the JSON content type and an empty body.
  void NoContent() {
    status = 204;
    content_type = kJsonContentType;
    body.clear();
    written = true;
  }
};

}  // namespace kb::http
