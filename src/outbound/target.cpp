// Outbound targets and the addresses they may reach.
#include "outbound/target.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace kb::outbound {

namespace {

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool InV4(std::uint32_t address, std::uint32_t network, int bits) {
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (address & mask) == (network & mask);
}

constexpr std::uint32_t V4(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

bool IsPublicV4(std::uint32_t a) {
  const struct {
    std::uint32_t network;
    int bits;
  } refused[] = {
      {V4(0, 0, 0, 0), 8},        // "this network", the unspecified address
      {V4(10, 0, 0, 0), 8},       // private
      {V4(100, 64, 0, 0), 10},    // shared address space (carrier-grade NAT)
      {V4(127, 0, 0, 0), 8},      // loopback
      {V4(169, 254, 0, 0), 16},   // link-local (cloud metadata services live here)
      {V4(172, 16, 0, 0), 12},    // private
      {V4(192, 0, 0, 0), 24},     // protocol assignments
      {V4(192, 0, 2, 0), 24},     // documentation
      {V4(192, 88, 99, 0), 24},   // former 6to4 relays
      {V4(192, 168, 0, 0), 16},   // private
      {V4(198, 18, 0, 0), 15},    // benchmarking
      {V4(198, 51, 100, 0), 24},  // documentation
      {V4(203, 0, 113, 0), 24},   // documentation
      {V4(224, 0, 0, 0), 4},      // multicast
      {V4(240, 0, 0, 0), 4},      // reserved, and the broadcast address
  };
  return std::none_of(std::begin(refused), std::end(refused),
                      [a](const auto& r) { return InV4(a, r.network, r.bits); });
}

}  // namespace

std::optional<Target> ParseTarget(std::string_view url) {
  Target out;
  std::string_view rest;
  if (StartsWithFolded(url, "https://")) {
    out.tls = true;
    rest = url.substr(8);
  } else if (StartsWithFolded(url, "http://")) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  // Checked over the whole rest before any splitting, so neither host nor path can carry a line
  // break or space into a request. Bytes above 0x7f pass.
  for (const char c : rest) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '#' || c == '\\') return std::nullopt;
  }
  const std::size_t pathStart = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, pathStart);
  out.target = pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
  if (out.target.front() == '?') out.target.insert(0, "/");
  // Only the authority is searched, so an '@' in the path or query stays allowed.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
    boost::system::error_code ec;
    // The parsed address is dropped; the call only proves that the bracketed text is IPv6, and
    // host keeps the text as written.
    boost::asio::ip::make_address_v6(out.host, ec);
    if (ec) return std::nullopt;
  } else {
    // Splitting at the last colon leaves any earlier one in the host, where it is refused below:
    // "a:b:80" gives host "a:b", so IPv6 needs brackets.
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      authority = authority.substr(0, colon);
      if (port.empty()) return std::nullopt;
    }
    out.host = std::string(authority);
    if (out.host.find(':') != std::string::npos) return std::nullopt;
  }
  if (out.host.empty()) return std::nullopt;
  // An empty port here means none was given, since a bare trailing colon has already been refused.
  if (port.empty()) {
    out.port = out.tls ? "443" : "80";
  } else {
    unsigned value = 0;
    // The end pointer must reach the end of the text, or "80x" would pass as 80. Too many digits
    // give an error code, and rebuilding the text from the number turns "0080" into "80".
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    out.port = std::to_string(value);
  }
  return out;
}

bool IsPublicAddress(const boost::asio::ip::address& address) {
  if (address.is_v4()) return IsPublicV4(address.to_v4().to_uint());
  const auto v6 = address.to_v6();
  const auto bytes = v6.to_bytes();
  if (v6.is_v4_mapped()) {
    return IsPublicV4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint());
  }
  // ::a.b.c.d (IPv4-compatible, deprecated), also :: and ::1.
  if (std::all_of(bytes.begin(), bytes.begin() + 12, [](unsigned char b) { return b == 0; })) {
    if (v6.is_unspecified() || v6.is_loopback()) return false;
    const std::uint32_t a = (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
                            (std::uint32_t{bytes[14]} << 8) | bytes[15];
    return IsPublicV4(a);
  }
  if (v6.is_link_local() || v6.is_site_local() || v6.is_multicast()) return false;
  // The mask ignores the lowest bit, so both fc and fd as first byte match.
  if ((bytes[0] & 0xfe) == 0xfc) return false;                          // unique local fc00::/7
  if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0d && bytes[3] == 0xb8) {
    return false;                                                       // documentation 2001:db8::/32
  }
  if (bytes[0] == 0x00 && bytes[1] == 0x64 && bytes[2] == 0xff && bytes[3] == 0x9b) {
    return false;                                                       // NAT64 64:ff9b::/96 reaches IPv4
  }
  // These ranges lie inside 2000::/3, so the final test alone would let them through. That test
  // keeps first bytes 0x20 to 0x3f.
  if (bytes[0] == 0x20 && bytes[1] == 0x02) return false;               // 6to4 2002::/16 embeds IPv4
  if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0 && bytes[3] == 0) {
    return false;                                                       // Teredo 2001::/32
  }
  // Only the global unicast range 2000::/3 is reachable by anyone.
  return (bytes[0] & 0xe0) == 0x20;
}

}  // namespace kb::outbound
