// Query parsing, client address trust rules and run mode.
#include <gtest/gtest.h>

#include <cstdlib>

#include "http/client_ip.hpp"
#include "http/engine.hpp"
#include "http/query.hpp"

namespace kb::http {
namespace {

// Runs tables through query parsing, client address selection and run mode lookup, with single
// checks for path decoding and proxy ranges. The address cases share one parsed proxy list, which
// decides whether a peer's headers count. The mode test differs in that it changes the process
// environment, which other code in the same process can see, and it unsets the variable when it
// ends.
TEST(Query, Parse) {
  struct Case {
    const char* raw;
    // Pairs keep their order and duplicates stay. A pair with a bad escape or a semicolon is
    // dropped by itself, so "bad=%zz&ok=1" still yields ok. A plus becomes a space, but one
    // decoded from %2b remains a plus.
    std::vector<std::pair<std::string, std::string>> pairs;
  } cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"q=hello+world", {{"q", "hello world"}}},
      {"q=%41%2b", {{"q", "A+"}}},
      {"k", {{"k", ""}}},
      {"k=", {{"k", ""}}},
      {"bad=%zz&ok=1", {{"ok", "1"}}},
      {"semi=1;x=2&ok=1", {{"ok", "1"}}},
      {"a=1&&a=2", {{"a", "1"}, {"a", "2"}}},
      {"x=%4", {}},
      {"a=b=c", {{"a", "b=c"}}},
  };
  for (const auto& c : cases) {
    auto parsed = ParseQuery(c.raw);
    std::vector<std::pair<std::string, std::string>> got;
    for (auto& p : parsed) got.emplace_back(p.key, p.value);
    EXPECT_EQ(got, c.pairs) << c.raw;
  }
}

TEST(Path, PercentDecodeKeepsPlus) {
  std::string out;
  // Passing false leaves a plus as it is, since it stands for a space in queries but not in paths.
  ASSERT_TRUE(PercentDecode("/a+b/%7E", out, false));
  EXPECT_EQ(out, "/a+b/~");
}

TEST(ClientIp, TrustRules) {
  auto trusted = TrustedProxies::Parse({"127.0.0.1/8", "::1/128", "10.1.2.3"});
  ASSERT_TRUE(trusted);
  using H = std::optional<std::string_view>;
  struct Case {
    const char* peer;
    H forwarded_for;
    H real_ip;
    const char* client;
  } cases[] = {
      {"127.0.0.1", {}, {}, "127.0.0.1"},
      {"127.0.0.1", "1.2.3.4", {}, "1.2.3.4"},
      {"127.9.9.9", " 1.2.3.4 , 5.6.7.8", {}, "1.2.3.4"},
      {"::1", "2001:db8::1, 10.0.0.1", {}, "2001:db8::1"},
      {"127.0.0.1", "1.2.3.4, junk", "9.9.9.9", "9.9.9.9"},
      {"127.0.0.1", "junk", {}, "127.0.0.1"},
      {"127.0.0.1", {}, "9.9.9.9", "9.9.9.9"},
      {"10.1.2.3", "1.1.1.1", {}, "1.1.1.1"},
      {"10.1.2.4", "1.1.1.1", {}, "10.1.2.4"},
      {"8.8.8.8", "1.1.1.1", "2.2.2.2", "8.8.8.8"},
      {"::2", "1.1.1.1", {}, "::2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientIp(c.peer, *trusted, c.forwarded_for, c.real_ip), c.client) << c.peer;
  }
}

TEST(ClientIp, RangeParsing) {
  // An IPv4 address has 32 bits, so a prefix length of 33 is an error.
  EXPECT_FALSE(TrustedProxies::Parse({"1.2.3.4/33"}));
  EXPECT_FALSE(TrustedProxies::Parse({"nope"}));
  auto all = TrustedProxies::Parse({"0.0.0.0/0"});
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->TrustsAll());
  EXPECT_TRUE(all->Contains(*ParseIp("203.0.113.9")));
  EXPECT_FALSE(TrustedProxies::Parse({"127.0.0.1/8"})->TrustsAll());
}

TEST(Mode, FromEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<Mode> mode;
  } cases[] = {
      {nullptr, Mode::Debug}, {"", Mode::Debug},          {"debug", Mode::Debug},
      {"release", Mode::Release}, {"test", Mode::Test}, {"Release", std::nullopt},
  };
  for (const auto& c : cases) {
    // Unset and set to empty are separate states of the environment, and both must give Debug.
    if (c.value) {
      ::setenv("SERVER_MODE", c.value, 1);
    } else {
      ::unsetenv("SERVER_MODE");
    }
    auto mode = ModeFromEnvironment();
    // Matching is case-sensitive, so "Release" is an error. Its message has to name the rejected
    // value and list the accepted ones.
    if (c.mode) {
      ASSERT_TRUE(mode) << c.value;
      EXPECT_EQ(*mode, *c.mode);
    } else {
      ASSERT_FALSE(mode);
      EXPECT_NE(mode.error().message.find("Release"), std::string::npos);
      EXPECT_NE(mode.error().message.find("debug, release, test"), std::string::npos);
    }
  }
  ::unsetenv("SERVER_MODE");
}

}  // namespace
}  // namespace kb::http
