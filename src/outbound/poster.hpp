// Outbound POST requests over http or https, each within one time limit
// from the name's resolution to the answer's head. A resolved address that
// is not public (IsPublicAddress) is never connected to unless private
// addresses are allowed: the check is made on the addresses actually
// connected to, so a name that resolves differently later is judged again.
// TLS verifies the peer against the system's trusted certificates and the
// host name, and sends the name (SNI).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "outbound/target.hpp"

namespace kb::outbound {

struct Header {
  std::string name;
  std::string value;
};

class Poster {
 public:
  virtual ~Poster() = default;

  // Resolves target's host. Errors: Validation "address not allowed" when an
  // address it resolves to is not public (and private ones are not
  // allowed), Validation "host not found" when it resolves to nothing,
  // otherwise the resolver's message.
  virtual boost::asio::awaitable<Result<void>> CheckTarget(Target target,
                                                           std::chrono::milliseconds limit) = 0;

  // POSTs body with the headers and gives the answer's status. Errors as
  // CheckTarget's, "timed out" past limit, or the connection's, TLS's or
  // HTTP parser's message.
  virtual boost::asio::awaitable<Result<unsigned>> Post(Target target, std::vector<Header> headers,
                                                        std::string body,
                                                        std::chrono::milliseconds limit) = 0;
};

// allowPrivate lets every address through (tests, closed networks).
std::shared_ptr<Poster> NewPoster(bool allowPrivate);

}  // namespace kb::outbound
