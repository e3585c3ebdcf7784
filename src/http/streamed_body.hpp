// The engine's side of a body read as it arrives: how its reading ended, so
// that the engine answers a body that went past its bound or was framed
// badly itself, whatever the handler wrote meanwhile.
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"

namespace kb::http {

enum class BodyEnd {
  Reading,    // not read to its end (the handler stopped early or never began)
  Done,       // read to its end
  TooLarge,   // past the route's bound: answered 413
  Malformed,  // badly framed: answered 400
  Lost,       // the client left, or a time-out passed: no answer
};

class StreamedBody : public BodyStream {
 public:
  BodyEnd End() const { return end_; }

 protected:
  BodyEnd end_ = BodyEnd::Reading;
};

// The answer for a body that ended as TooLarge or Malformed, the same the
// engine gives such a body read whole; false for any other end.
bool WriteBodyRefusal(Response& response, BodyEnd end);

}  // namespace kb::http
