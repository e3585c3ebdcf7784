// The answers to bodies refused while they were read.
#include "http/streamed_body.hpp"

namespace kb::http {

bool WriteBodyRefusal(Response& response, BodyEnd end) {
  if (end != BodyEnd::TooLarge && end != BodyEnd::Malformed) return false;
  response.ClearBody();
  response.headers.clear();
  if (end == BodyEnd::TooLarge) {
    response.JsonError(413, "Request body too large");
  } else {
    response.status = 400;
    response.content_type = "text/plain; charset=utf-8";
    response.body.assign("400 Bad Request");
    response.written = true;
  }
  return true;
}

}  // namespace kb::http
