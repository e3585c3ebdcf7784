// The client address of a request: the peer's address, or, when the peer is
// a trusted proxy, the first X-Forwarded-For entry (every entry must be an IP
// address) or else X-Real-IP.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kb::http {

// An IP address as 16 bytes; IPv4 is held in its IPv4-mapped IPv6 form.
using IpBytes = std::array<std::uint8_t, 16>;
std::optional<IpBytes> ParseIp(std::string_view text);

class TrustedProxies {
 public:
  // Each entry is an address or a CIDR range ("10.0.0.0/8", "::1/128").
  static Result<TrustedProxies> Parse(const std::vector<std::string>& entries);
  // 127.0.0.1/8 and ::1/128, the list when none is given.
  static TrustedProxies Loopback();
  bool Contains(const IpBytes& ip) const;
  // True when every address is trusted (0.0.0.0/0 together with ::/0, or either alone).
  bool TrustsAll() const;
  // The entries as given to Parse.
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  struct Range {
    IpBytes base;
    unsigned prefix;  // in bits of the 16-byte form
  };
  std::vector<Range> ranges_;
  std::vector<std::string> entries_;
};

// peer: the connection's remote address as text. Header values as received.
std::string_view ClientIp(std::string_view peer, const TrustedProxies& trusted,
                          std::optional<std::string_view> forwarded_for,
                          std::optional<std::string_view> real_ip);

}  // namespace kb::http
