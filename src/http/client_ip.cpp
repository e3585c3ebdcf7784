// Client address selection and trusted-proxy ranges.
#include "http/client_ip.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace kb::http {
namespace {

// Decides which address counts as the client's and holds the ranges of trusted proxies. Addresses
// are parsed into one 16-byte form, so IPv4 and IPv6 share a single prefix comparison. Parse turns
// the configured entries into ranges once; ClientIp then asks Contains about the peer before it
// looks at a header, and returns a view into its own arguments, whose text must outlive the
// result.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsV4Mapped(const IpBytes& ip) {
  static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(ip.data(), kPrefix, 12) == 0;
}

}  // namespace

std::optional<IpBytes> ParseIp(std::string_view text) {
  char buf[64];
  if (text.empty() || text.size() >= sizeof buf) return std::nullopt;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  IpBytes ip{};
  in_addr v4{};
  if (::inet_pton(AF_INET, buf, &v4) == 1) {
    ip[10] = ip[11] = 0xFF;
    std::memcpy(ip.data() + 12, &v4, 4);
    return ip;
  }
  if (::inet_pton(AF_INET6, buf, ip.data()) == 1) return ip;
  return std::nullopt;
}

Result<TrustedProxies> TrustedProxies::Parse(const std::vector<std::string>& entries) {
  TrustedProxies out;
  for (const auto& entry : entries) {
    std::string_view text = entry;
    auto slash = text.find('/');
    auto ip = ParseIp(text.substr(0, slash));
    if (!ip) return Fail("invalid trusted proxy address: " + entry);
    const bool v4 = IsV4Mapped(*ip) && text.find(':') == std::string_view::npos;
    unsigned bits = v4 ? 32 : 128;
    if (slash != std::string_view::npos) {
      auto digits = text.substr(slash + 1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
      // The digits must be used up whole, so an empty prefix or 8x is refused.
      if (ec != std::errc{} || end != digits.data() + digits.size() || bits > (v4 ? 32u : 128u)) {
        return Fail("invalid trusted proxy range: " + entry);
      }
    }
    // An IPv4 prefix is moved past the 96 mapped bits: /8 is stored as 104.
    out.ranges_.push_back(Range{*ip, v4 ? bits + 96 : bits});
  }
  out.entries_ = entries;
  return out;
}

TrustedProxies TrustedProxies::Loopback() { return *Parse({"127.0.0.1/8", "::1/128"}); }

bool TrustedProxies::Contains(const IpBytes& ip) const {
  for (const auto& range : ranges_) {
    // Prefix 108 gives 13 whole bytes and 4 bits, with mask 0xF0. Prefix 128 leaves no rest, so
    // byte 16 is never read.
    unsigned full = range.prefix / 8, rest = range.prefix % 8;
    if (std::memcmp(ip.data(), range.base.data(), full) != 0) continue;
    if (rest != 0) {
      auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
      if ((ip[full] & mask) != (range.base[full] & mask)) continue;
    }
    return true;
  }
  return false;
}

bool TrustedProxies::TrustsAll() const {
  for (const auto& range : ranges_) {
    if (range.prefix == 0 || range.prefix == 96) return true;
  }
  return false;
}

std::string_view ClientIp(std::string_view peer, const TrustedProxies& trusted,
                          std::optional<std::string_view> forwarded_for,
                          std::optional<std::string_view> real_ip) {
  auto peer_ip = ParseIp(peer);
  if (!peer_ip || !trusted.Contains(*peer_ip)) return peer;
  for (auto header : {forwarded_for, real_ip}) {
    if (!header || header->empty()) continue;
    std::string_view rest = *header, first;
    bool valid = true;
    for (bool is_first = true;; is_first = false) {
      auto comma = rest.find(',');
      std::string_view entry = Trim(rest.substr(0, comma));
      // One bad or empty entry rejects the whole header, and the outer loop moves on to the next.
      if (!ParseIp(entry)) {
        valid = false;
        break;
      }
      if (is_first) first = entry;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    if (valid) return first;
  }
  return peer;
}

}  // namespace kb::http
