// Outbound targets: which URLs read, into which parts, and which addresses
// a webhook may reach.
#include "outbound/target.hpp"

#include <gtest/gtest.h>

namespace kb::outbound {
namespace {

TEST(ParseTarget, ReadsHttpAndHttpsUrlsIntoTheirParts) {
  // Parts left out are filled in: port 80 or 443 by scheme, and "/" for the path, so "?x" becomes
  // "/?x". The host loses its IPv6 brackets.
  const struct {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* target;
  } cases[] = {
      {"http://example.com", false, "example.com", "80", "/"},
      {"HTTPS://example.com/hooks?x=1", true, "example.com", "443", "/hooks?x=1"},
      {"https://example.com:8443/a", true, "example.com", "8443", "/a"},
      {"http://example.com?x", false, "example.com", "80", "/?x"},
      {"http://[2001:db8::1]:81/", false, "2001:db8::1", "81", "/"},
      {"http://[::1]", false, "::1", "80", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto target = ParseTarget(c.url);
    // The checks below dereference the target, so a refused URL must end the test here.
    ASSERT_TRUE(target);
    EXPECT_EQ(target->tls, c.tls);
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->target, c.target);
  }
}

TEST(ParseTarget, RefusesWhatIsNoPlainHttpOrHttpsUrl) {
  // Ports stop at 65535 and exclude 0; user names, fragments, spaces, control characters and
  // backslashes refuse the whole URL.
  for (const char* url :
       {"", "ftp://example.com/", "example.com", "http://", "http:///path", "http://:80/",
        "http://user:pw@example.com/", "http://example.com:0/", "http://example.com:65536/",
        "http://example.com:/", "http://example.com:8x/", "http://exa mple.com/",
        "http://example.com/#frag", "http://[::1/", "http://[nonsense]/", "http://[::1]x/",
        "http://a:b:c/", "http://example.com/\x01", "http://example.com\\@evil/"}) {
    EXPECT_FALSE(ParseTarget(url)) << url;
  }
}

TEST(IsPublicAddress, RefusesEveryRangeNotReachableByAnyone) {
  const struct {
    const char* address;
    bool isPublic;
  } cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"2606:4700::1111", true},
      {"::ffff:8.8.8.8", true},
      {"0.0.0.0", false},
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"10.0.0.1", false},
      {"100.64.0.1", false},
      {"169.254.169.254", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.0.1", false},
      {"192.0.2.1", false},
      {"198.18.0.1", false},
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::127.0.0.1", false},
      {"fe80::1", false},
      {"fec0::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"64:ff9b::7f00:1", false},
      {"2002:7f00:1::", false},
      {"2001::1", false},
      {"4000::1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPublicAddress(boost::asio::ip::make_address(c.address)), c.isPublic)
        << c.address;
  }
}

}  // namespace
}  // namespace kb::outbound
