// The bearer filter's header rules and the identity it hands to GetClaims.
#include "api/middleware/auth_middleware.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api/middleware/claims_access.hpp"
#include "api/middleware/role_filter.hpp"
#include "http/request_access.hpp"

namespace kb::middleware {
namespace {

// Checks three pieces that meet in the request's store: the bearer filter that puts the identity
// there, the role filter that reads the role, and GetClaims, which rebuilds the claims. The
// fixture chains a token service, a credential service and the middleware, and issues good,
// expired and foreign tokens; Run drives the filter to its end and returns its verdict with the
// response. The role and GetClaims tests fill the store by hand instead, so they need no token.
const Uuid kUser = *Uuid::Parse("11111111-2222-4333-8444-555555555555");
// Differs from kUser, so mixing up the two ids would show in the claims checks.
const Uuid kOrg = *Uuid::Parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
// One hour in nanoseconds: 3,600 seconds times 1,000,000,000.
constexpr std::int64_t kHour = 3'600'000'000'000;

struct Outcome {
  // The filter's own result: true lets the request go on, false means the response already holds
  // the refusal.
  bool passed;
  http::Response response;
};

class BearerFilterTest : public ::testing::Test {
 protected:
  Outcome Run(http::Request& request) {
    http::Filter filter = middleware_->AuthRequired();
    http::Response response;
    boost::asio::io_context io;
    auto passed = boost::asio::co_spawn(io, filter(request, response), boost::asio::use_future);
    io.run();
    // The future is ready because run() has returned, so get() does not block.
    return {passed.get(), std::move(response)};
  }

  // The headers are views, so the caller must keep the texts alive until this returns. The request
  // is local and gone afterwards; a test that looks into the store calls Run with its own request.
  Outcome RunWithHeaders(std::vector<std::pair<std::string_view, std::string_view>> headers) {
    http::Request request;
    http::RequestAccess::Headers(request) = std::move(headers);
    return Run(request);
  }

  // Members are built in the order they are declared, so this has to stay above the credentials,
  // the middleware and the tokens that use it. GoogleTest makes a new fixture for each test, so a
  // revocation in one test does not reach another.
  std::shared_ptr<jwt::JWTService> jwt_ = jwt::NewJWTService("filter-secret", kHour);
  // Tokens never reach the stores; the revocations are this instance's own.
  std::shared_ptr<service::CredentialService> credentials_ =
      service::NewCredentialService(jwt_, nullptr, nullptr, kHour);
  std::shared_ptr<AuthMiddleware> middleware_ = NewAuthMiddleware(credentials_);
  std::string token_ = *jwt_->GenerateToken(kUser, kOrg, "e@example.com", "clerk");
  // Signed with the same secret as jwt_, but a lifetime of minus one hour puts its expiry in the
  // past, so the expiry alone is what is wrong with it.
  std::string expired_ = *jwt::JWTService("filter-secret", -kHour)
                              .GenerateToken(kUser, kOrg, "e@example.com", "admin");
  // The reverse case: the lifetime is good and the secret is not.
  std::string foreign_ = *jwt::JWTService("other-secret", kHour)
                              .GenerateToken(kUser, kOrg, "e@example.com", "admin");
};

// The rows follow the order of the rules: a missing or empty header first, then the form "Bearer",
// one space and a token without spaces, then the token itself. "Bearer" alone breaks the form,
// while "Bearer " has the right form with an empty token and so counts as an invalid token.
TEST_F(BearerFilterTest, RefusesHeadersByTheRulesInOrder) {
  const std::string required = R"({"error":"Authorization header required"})";
  const std::string format = R"({"error":"Invalid authorization header format"})";
  const std::string invalid = R"({"error":"Invalid token"})";
  struct Case {
    std::string name;
    // No value means that the header is not sent at all, which is a different case from sending it
    // empty.
    std::optional<std::string> value;
    std::string body;
  } cases[] = {
      {"absent", std::nullopt, required},
      {"empty", "", required},
      {"scheme in lowercase", "bearer " + token_, format},
      {"scheme in capitals", "BEARER " + token_, format},
      {"two spaces", "Bearer  " + token_, format},
      {"tab", "Bearer\t" + token_, format},
      {"scheme alone", "Bearer", format},
      {"token alone", token_, format},
      {"text after the token", "Bearer " + token_ + " extra", format},
      {"other scheme", "Basic dXNlcjpwYXNz", format},
      {"empty token", "Bearer ", invalid},
      {"malformed token", "Bearer not.a.token", invalid},
      {"expired token", "Bearer " + expired_, invalid},
      {"foreign-signed token", "Bearer " + foreign_, invalid},
  };
  for (const auto& c : cases) {
    // The unrelated header makes the absent case a search that finds nothing among others, not an
    // empty list.
    std::vector<std::pair<std::string_view, std::string_view>> headers = {{"Accept", "*/*"}};
    if (c.value) headers.emplace_back("Authorization", *c.value);
    auto outcome = RunWithHeaders(std::move(headers));
    EXPECT_FALSE(outcome.passed) << c.name;
    EXPECT_EQ(outcome.response.status, 401u) << c.name;
    EXPECT_EQ(outcome.response.body, c.body) << c.name;
    EXPECT_EQ(outcome.response.content_type, http::kJsonContentType) << c.name;
  }
}

TEST_F(BearerFilterTest, AdmitsAValidTokenAndStoresTheIdentity) {
  http::Request request;
  // Name matched regardless of case; the first of two values counts.
  std::string value = "Bearer " + token_;
  // The second value would be refused, so the request passes only if the lowercase name is matched
  // and the first entry is the one used.
  http::RequestAccess::Headers(request) = {{"authorization", value},
                                           {"Authorization", "Bearer x"}};
  auto outcome = Run(request);
  ASSERT_TRUE(outcome.passed) << outcome.response.body;
  EXPECT_FALSE(outcome.response.written);
  const auto* user = request.Store().Find("user_id");
  ASSERT_NE(user, nullptr);
  // The id is stored as 16 raw bytes, not as text; std::get would throw on another type.
  EXPECT_EQ(std::get<http::Values::Bytes16>(*user), kUser.bytes());
  auto claims = GetClaims(request);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->UserID, kUser);
  EXPECT_EQ(claims->OrganizationID, kOrg);
  EXPECT_EQ(claims->Email, "e@example.com");
  EXPECT_EQ(claims->Role, "clerk");
  // The issuer and the expiry stay empty although the token was issued with a lifetime: the claims
  // come from the four stored entries, not from the token.
  EXPECT_TRUE(claims->GetIssuer().empty());
  EXPECT_FALSE(claims->GetExpirationTime());
}

TEST_F(BearerFilterTest, RefusesTokensIssuedUpToTheirUsersRevocationOnly) {
  const std::string before = token_;
  const std::string other = *jwt_->GenerateToken(kOrg, kOrg, "o@example.com", "admin");
  // The order around this line is the test: token_ was issued when the fixture was built, and the
  // next token for the same user is issued after the revocation. The token in between belongs to
  // another user id and must stay valid.
  credentials_->Revoked(kUser, credentials_->RevocationInstant());
  const std::string after = *jwt_->GenerateToken(kUser, kOrg, "e@example.com", "viewer");
  struct Case {
    std::string name;
    std::string token;
    bool passed;
  } cases[] = {
      {"issued before", before, false},
      {"issued after", after, true},
      {"another user's", other, true},
  };
  for (const auto& c : cases) {
    std::string value = "Bearer " + c.token;
    auto outcome = RunWithHeaders({{"Authorization", value}});
    EXPECT_EQ(outcome.passed, c.passed) << c.name;
    if (!c.passed) {
      EXPECT_EQ(outcome.response.status, 401u) << c.name;
    }
  }
}

TEST(RoleRequired, AdmitsARoleAtOrAboveTheRoutesOnly) {
  using models::Role;
  struct Case {
    // No value leaves the role out of the store, unlike an empty string, which is stored. Both are
    // refused, as are "Admin" with a capital and the unknown "clerk", even where the lowest role
    // would do.
    std::optional<std::string> held;
    Role needed;
    bool passed;
  } cases[] = {
      {"viewer", Role::Viewer, true},      {"viewer", Role::Editor, false},
      {"viewer", Role::Admin, false},      {"editor", Role::Editor, true},
      {"editor", Role::Admin, false},      {"admin", Role::Admin, true},
      {"admin", Role::Viewer, true},       {"Admin", Role::Viewer, false},
      {"clerk", Role::Viewer, false},      {"", Role::Viewer, false},
      {std::nullopt, Role::Viewer, false},
  };
  for (const auto& c : cases) {
    http::Request request;
    // Stands in for the bearer filter, which would have stored the role earlier.
    if (c.held) request.Store().Set("role", *c.held);
    http::Response response;
    boost::asio::io_context io;
    auto passed = boost::asio::co_spawn(io, RoleRequired(c.needed)(request, response),
                                        boost::asio::use_future);
    io.run();
    const std::string name =
        c.held.value_or("(none)") + " for " + std::string(models::RoleName(c.needed));
    EXPECT_EQ(passed.get(), c.passed) << name;
    // A refusal writes the answer itself, while an admitted request must leave the response
    // untouched for the handler.
    EXPECT_EQ(response.written, !c.passed) << name;
    if (!c.passed) {
      EXPECT_EQ(response.status, 403u) << name;
      EXPECT_EQ(response.body, R"({"error":"Insufficient role"})") << name;
    }
  }
}

// An entry of the wrong type counts like a missing one: the organization's id as text instead of
// bytes gives no claims, rather than partial claims or an exception.
TEST(GetClaims, NeedsAllFourEntriesOfTheirTypes) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string_view, http::Values::Value>> entries;
    bool found;
  } cases[] = {
      {"none", {}, false},
      {"all four",
       {{"user_id", kUser.bytes()}, {"organization_id", kOrg.bytes()}, {"email", "e"},
        {"role", "r"}},
       true},
      {"role missing",
       {{"user_id", kUser.bytes()}, {"organization_id", kOrg.bytes()}, {"email", "e"}}, false},
      {"organization as text",
       {{"user_id", kUser.bytes()}, {"organization_id", kOrg.ToString()}, {"email", "e"},
        {"role", "r"}},
       false},
  };
  for (auto& c : cases) {
    http::Request request;
    for (auto& [key, value] : c.entries) request.Store().Set(key, value);
    auto claims = GetClaims(request);
    EXPECT_EQ(claims.has_value(), c.found) << c.name;
    if (claims) {
      EXPECT_EQ(claims->OrganizationID, kOrg);
      EXPECT_EQ(claims->Email, "e");
    }
  }
}

}  // namespace
}  // namespace kb::middleware
