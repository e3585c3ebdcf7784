// Where an outbound request goes: an http or https URL read into its parts,
// and whether an address may be called from a service that runs inside a
// private network (only addresses reachable by anyone on the internet).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace kb::outbound {

struct Target {
  bool tls = false;    // https
  std::string host;    // a name or an address, without the brackets of IPv6
  std::string port;    // given, or 80 / 443
  std::string target;  // the path and query, "/" when none
};

// nullopt unless url is http:// or https:// (any case) followed by a host, an
// optional port from 1 to 65535 and an optional path; no user information,
// no fragment, no spaces or control characters.
std::optional<Target> ParseTarget(std::string_view url);

// False for loopback, private, shared (carrier-grade), link-local,
// multicast, unspecified, broadcast, documentation and reserved addresses,
// IPv4 and IPv6 alike; an IPv4-mapped or -compatible IPv6 address is judged
// as its IPv4 address.
bool IsPublicAddress(const boost::asio::ip::address& address);

}  // namespace kb::outbound
