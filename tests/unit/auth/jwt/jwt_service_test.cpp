// Token issuing (exact form) and checking (acceptance and rejection rules).
#include "auth/jwt/jwt_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "auth/jwt/base64url.hpp"
#include "token_fixture.hpp"

namespace kb::jwt {
namespace {

using testing::g_now;
using testing::kNowSeconds;
using testing::kSecond;
using testing::SignToken;

// Times here are in nanoseconds, like the clock's readings, so the lifetimes handed to JWTService
// are too. The claims inside a token count whole seconds.
constexpr std::int64_t kHour = 3600 * kSecond;
// The same two UUID texts are spelled out again in kIds and in the expected payload of the issuing
// test, so a change here has to be made there as well.
const Uuid kUser = *Uuid::Parse("11111111-2222-4333-8444-555555555555");
const Uuid kOrg = *Uuid::Parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

// The service reads its time through TestClock, which returns the global g_now, so a test moves
// time by assigning g_now rather than by waiting. That global outlives each test, hence the reset
// in SetUp.
class TokenTest : public ::testing::Test {
 protected:
  // Half a second past a whole one, so that a claim which failed to drop the fraction would show
  // up against the whole-second values expected below.
  void SetUp() override { g_now = kNowSeconds * kSecond + kSecond / 2; }
  JWTService service_{std::string(testing::kSecret), 24 * kHour, testing::TestClock};
};

// Splits at each dot and keeps empty pieces, so n dots give n + 1 parts: "a.b." gives "a", "b" and
// "", and an empty text gives one empty part.
std::vector<std::string> Segments(const std::string& token) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The condition itself stores the position of the next dot; the step then moves start just past
  // it, which leaves the text after the last dot for the push below the loop.
  for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(token.substr(start, dot - start));
  }
  parts.push_back(token.substr(start));
  return parts;
}

// Compares the decoded text as a whole rather than parsed members, so member order, spacing and
// escaping are all fixed by this test.
TEST_F(TokenTest, IssuesTheExactHeaderPayloadAndSignatureForm) {
  auto token = service_.GenerateToken(kUser, kOrg, "a&b<c>@example.com", "admin");
  ASSERT_TRUE(token) << token.error().message;
  auto parts = Segments(*token);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(DecodeBase64Url(parts[0]), R"({"alg":"HS256","typ":"JWT"})");
  std::string exp = std::to_string(kNowSeconds + 24 * 3600);
  std::string now = std::to_string(kNowSeconds);
  EXPECT_EQ(DecodeBase64Url(parts[1]),
            R"({"user_id":"11111111-2222-4333-8444-555555555555",)"
            R"("organization_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
            R"("email":"a\u0026b\u003cc\u003e@example.com","role":"admin",)"
            R"("iss":"kelmo-brel-core","sub":"11111111-2222-4333-8444-555555555555",)"
            R"("exp":)" +
                exp + R"(,"nbf":)" + now + R"(,"iat":)" + now + R"(,"iat_us":)" +
                std::to_string(g_now / 1000) + "}");
  // A SHA-256 code has 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters
  // without padding.
  EXPECT_EQ(parts[2].size(), 43u);
  // HMAC is deterministic, so signing the decoded header and payload again with the fixture's
  // signer must give the same token, character for character.
  EXPECT_EQ(*token, SignToken(*DecodeBase64Url(parts[0]), *DecodeBase64Url(parts[1])));
  // Only the URL-safe alphabet and the separating dots may occur, which rules out "+", "/" and the
  // padding sign "=".
  EXPECT_EQ(token->find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
            std::string::npos);
}

// The email is empty on purpose: it must come back as an empty text and not make the token fail.
TEST_F(TokenTest, IssuedTokenValidatesToItsClaims) {
  auto token = service_.GenerateToken(kUser, kOrg, "", "viewer");
  ASSERT_TRUE(token);
  auto claims = service_.ValidateToken(*token);
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ(claims->UserID, kUser);
  EXPECT_EQ(claims->OrganizationID, kOrg);
  EXPECT_EQ(claims->Email, "");
  EXPECT_EQ(claims->Role, "viewer");
  EXPECT_EQ(claims->GetIssuer(), "kelmo-brel-core");
  EXPECT_EQ(claims->GetSubject(), kUser.ToString());
  EXPECT_EQ(claims->GetExpirationTime(), kNowSeconds + 24 * 3600);
  EXPECT_EQ(claims->GetNotBefore(), kNowSeconds);
  EXPECT_EQ(claims->GetIssuedAt(), kNowSeconds);
  EXPECT_EQ(claims->IssuedAtMicros, g_now / 1000);
  EXPECT_TRUE(claims->GetAudience().empty());
}

// Each reading moves the clock on by 0.4 s from x.5: expiry, issued-at and
// not-before fall at x.5, x.9 and (x+1).3, so only the stated order of the
// three readings gives exp = x + ttl, iat = x, nbf = x + 1.
std::int64_t TickingClock() {
  // The reading is taken before the step, so the first call returns g_now exactly as SetUp left
  // it.
  std::int64_t now = g_now;
  g_now += 4 * kSecond / 10;
  return now;
}

TEST_F(TokenTest, ReadsTheClockForExpiryThenIssuedAtThenNotBefore) {
  JWTService service(std::string(testing::kSecret), kHour, TickingClock);
  auto token = service.GenerateToken(kUser, kOrg, "e@example.com", "admin");
  ASSERT_TRUE(token);
  // Exactly the token's not-before second, which already counts as valid. Expiry is almost an hour
  // away, so further ticks during the check do no harm.
  g_now = (kNowSeconds + 1) * kSecond;  // checked once not-before has come
  auto claims = service.ValidateToken(*token);
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ(claims->GetExpirationTime(), kNowSeconds + 3600);
  EXPECT_EQ(claims->GetIssuedAt(), kNowSeconds);
  // The fine issue instant comes from the issued-at reading, x.9.
  EXPECT_EQ(claims->IssuedAtMicros, kNowSeconds * 1'000'000 + 900'000);
  EXPECT_EQ(claims->GetNotBefore(), kNowSeconds + 1);
}

// The clock stands still between issuing and checking. With a lifetime of 0, exp is the current
// whole second x while the clock reads x.5, so the token is already expired; with -kHour it
// expired an hour ago.
TEST_F(TokenTest, ZeroOrNegativeLifetimeGivesTokensThatNeverPass) {
  for (std::int64_t ttl : {std::int64_t{0}, -kHour}) {
    JWTService service(std::string(testing::kSecret), ttl, testing::TestClock);
    auto token = service.GenerateToken(kUser, kOrg, "e@example.com", "admin");
    ASSERT_TRUE(token);
    auto claims = service.ValidateToken(*token);
    ASSERT_FALSE(claims);
    EXPECT_NE(claims.error().message.find("expired"), std::string::npos);
  }
}

constexpr std::string_view kHS256 = R"({"alg":"HS256","typ":"JWT"})";
const std::string kIds = R"("user_id":"11111111-2222-4333-8444-555555555555",)"
                         R"("organization_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee")";

// The extra text is pasted in as raw JSON members after the two ids, unchecked, so cases can pass
// wrong types or odd number forms.
std::string Payload(std::string_view extra) {
  std::string p = "{" + kIds;
  // The comma is added only when something follows it; a trailing comma would make the payload
  // invalid JSON.
  if (!extra.empty()) p.append(",").append(extra);
  return p + "}";
}

// Counts from the whole second, not from the clock's x.5, and gives bare digits, so a caller can
// append a fraction or put quotes around them: Time(-1) is "1699999999".
std::string Time(std::int64_t offset) { return std::to_string(kNowSeconds + offset); }

// One row of the acceptance table. An empty error_part matches whatever message comes back, since
// an empty text is found in every string.
struct CheckCase {
  std::string name;
  std::string token;
  bool accepted;
  std::string error_part = "";  // required text of the error, when rejected
  // Where the clock stands within second kNowSeconds; rows that test a boundary set it to the
  // first or last nanosecond.
  std::int64_t now_nanos_in_second = kSecond / 2;
};

std::vector<CheckCase> CheckCases() {
  const std::string future = Payload(R"("exp":)" + Time(3600));
  const std::string good = SignToken(kHS256, future);
  // Swaps one part (index 0 to 2) of the good token and keeps the others, including the old
  // signature, which therefore no longer fits a changed header or payload.
  auto replace_segment = [&](int index, std::string_view text) {
    auto parts = Segments(good);
    parts[index] = text;
    return parts[0] + "." + parts[1] + "." + parts[2];
  };
  // The expected texts also fix which check speaks first: a foreign algorithm is named before the
  // signature is judged, and a badly encoded payload is a claim error, not a signature error. A
  // token expires once the clock reaches exp: exp x + 1 still passes at x.999999999, exp x fails
  // at x.0, and "x.9" counts as x. In "none without signature" the 36-character header gives way
  // to one of 19, so the cut at the second dot moves by -36 + 19.
  return {
      {"valid", good, true},
      {"no exp has no time limit", SignToken(kHS256, Payload("")), true},
      {"null exp counts as absent", SignToken(kHS256, Payload(R"("exp":null)")), true},
      {"expired", SignToken(kHS256, Payload(R"("exp":)" + Time(-1))), false, "expired"},
      {"exp is this second", SignToken(kHS256, Payload(R"("exp":)" + Time(0))), false,
       "expired", 0},
      {"last instant before exp", SignToken(kHS256, Payload(R"("exp":)" + Time(1))), true, "",
       kSecond - 1},
      {"fraction of exp dropped",
       SignToken(kHS256, Payload(R"("exp":)" + Time(0) + ".9")), false, "expired", 1},
      {"nbf in the future", SignToken(kHS256, Payload(R"("nbf":)" + Time(1))), false,
       "not valid yet"},
      {"nbf this second", SignToken(kHS256, Payload(R"("nbf":)" + Time(0))), true, "", 0},
      {"iat in the future",
       SignToken(kHS256, Payload(R"("iat":)" + Time(7200) + R"(,"exp":)" + Time(3600))), true},
      {"HS384", SignToken(R"({"alg":"HS384"})", future, Hash::Sha384), true},
      {"HS512", SignToken(R"({"alg":"HS512","typ":"JWT"})", future, Hash::Sha512), true},
      {"alg names another hash than signed",
       SignToken(R"({"alg":"HS512"})", future, Hash::Sha256), false, "signature"},
      {"none", replace_segment(0, "eyJhbGciOiJub25lIn0"), false, "unexpected signing method"},
      {"none without signature", replace_segment(0, "eyJhbGciOiJub25lIn0").substr(
                                     0, good.rfind('.') + 1 - 36 + 19),
       false, "unexpected signing method"},
      {"RS256", SignToken(R"({"alg":"RS256","typ":"JWT"})", future), false,
       "unexpected signing method"},
      {"ES256", SignToken(R"({"alg":"ES256"})", future), false, "unexpected signing method"},
      {"PS256", SignToken(R"({"alg":"PS256"})", future), false, "unexpected signing method"},
      {"EdDSA", SignToken(R"({"alg":"EdDSA"})", future), false, "unexpected signing method"},
      {"unknown algorithm", SignToken(R"({"alg":"HS1"})", future), false, "unavailable"},
      {"algorithm name in lowercase", SignToken(R"({"alg":"hs256"})", future), false,
       "unavailable"},
      {"no alg", SignToken(R"({"typ":"JWT"})", future), false, "unspecified"},
      {"alg not text", SignToken(R"({"alg":256})", future), false, "unspecified"},
      {"header not an object", SignToken(R"(["HS256"])", future), false, "header"},
      {"header not JSON", SignToken("alg=HS256", future), false, "header"},
      {"wrong secret", SignToken(kHS256, future, Hash::Sha256, "other-secret"), false,
       "signature"},
      {"signature cut short", good.substr(0, good.size() - 1), false, ""},
      {"empty signature", good.substr(0, good.rfind('.') + 1), false, "signature"},
      {"padding in header", replace_segment(0, Segments(good)[0] + "="), false, "header"},
      {"padding in payload", replace_segment(1, Segments(good)[1] + "=="), false, "claim"},
      {"padding in signature", good + "=", false, "signature"},
      {"two segments", good.substr(0, good.rfind('.')), false, "segments"},
      {"four segments", good + ".x", false, "segments"},
      {"empty text", "", false, "segments"},
      {"extra members", SignToken(R"({"alg":"HS256","typ":"xyz","kid":"k1"})",
                                  Payload(R"("exp":)" + Time(60) + R"(,"extra":{"a":[1,2]})")),
       true},
      {"other issuer, subject and audience",
       SignToken(kHS256,
                 Payload(R"("iss":"someone","sub":"x","aud":["a","b"],"exp":)" + Time(60))),
       true},
      {"audience as text", SignToken(kHS256, Payload(R"("aud":"one")")), true},
      {"audience as number", SignToken(kHS256, Payload(R"("aud":1)")), false, "claim"},
      {"audience list with number", SignToken(kHS256, Payload(R"("aud":["a",1])")), false,
       "claim"},
      {"member names in capitals", SignToken(kHS256, Payload(R"("EXP":)" + Time(-5))), false,
       "expired"},
      {"exp as numeric text", SignToken(kHS256, Payload(R"("exp":")" + Time(10) + "\"")), true},
      {"expired exp as numeric text",
       SignToken(kHS256, Payload(R"("exp":")" + Time(-10) + ".5\"")), false, "expired"},
      {"exp in exponent form", SignToken(kHS256, Payload(R"("exp":1.7000001e9)")), true},
      {"exp as other text", SignToken(kHS256, Payload(R"("exp":"tomorrow")")), false, "claim"},
      {"exp as text with space", SignToken(kHS256, Payload(R"("exp":" 1800000000")")), false,
       "claim"},
      {"exp as boolean", SignToken(kHS256, Payload(R"("exp":true)")), false, "claim"},
      {"exp beyond double range", SignToken(kHS256, Payload(R"("exp":"1e400")")), false,
       "claim"},
      {"user_id not a UUID", SignToken(kHS256, R"({"user_id":"nope"})"), false, "claim"},
      {"user_id a number", SignToken(kHS256, R"({"user_id":5})"), false, "claim"},
      {"email a number", SignToken(kHS256, Payload(R"("email":5)")), false, "claim"},
      {"payload an array", SignToken(kHS256, "[1]"), false, "claim"},
      {"payload not JSON", SignToken(kHS256, "{"), false, "claim"},
      {"tampered payload", replace_segment(1, Segments(SignToken(kHS256, Payload("")))[1]), false,
       "signature"},
  };
}

TEST_F(TokenTest, ChecksTokensByTheAcceptanceRules) {
  for (const auto& c : CheckCases()) {
    // Set afresh from kNowSeconds for every row, so no row depends on the time left by the one
    // before.
    g_now = kNowSeconds * kSecond + c.now_nanos_in_second;
    auto claims = service_.ValidateToken(c.token);
    EXPECT_EQ(claims.has_value(), c.accepted) << c.name;
    // A row that was wrongly accepted has no error to read; the check above has already reported
    // it.
    if (!c.accepted && !claims) {
      EXPECT_NE(claims.error().message.find(c.error_part), std::string::npos)
          << c.name << ": " << claims.error().message;
    }
  }
}

// Besides mixed-case names, this covers UUIDs in braces and in the urn:uuid form with capital
// letters, and an audience given as a single text.
TEST_F(TokenTest, ReadsMembersWithoutRegardToLetterCase) {
  auto claims = service_.ValidateToken(SignToken(
      kHS256, R"({"User_ID":"{11111111-2222-4333-8444-555555555555}",)"
              R"("ORGANIZATION_ID":"urn:uuid:AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",)"
              R"("Email":"x@example.com","role":"admin","email":"y@example.com",)"
              R"("Aud":"one","Exp":"1800000000.75","iat":-1.5,"nbf":null})"));
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ(claims->UserID, kUser);
  EXPECT_EQ(claims->OrganizationID, kOrg);
  EXPECT_EQ(claims->Email, "y@example.com");  // the later member wins
  EXPECT_EQ(claims->GetAudience(), std::vector<std::string>{"one"});
  EXPECT_EQ(claims->GetExpirationTime(), 1800000000);
  // Fractions are dropped towards minus infinity: -1.5 becomes -2, where cutting towards zero
  // would give -1.
  EXPECT_EQ(claims->GetIssuedAt(), -2);
  EXPECT_FALSE(claims->GetNotBefore());
}

// A token presented again is remembered by its whole text: every answer is
// still the one a full check gives at that moment.
TEST_F(TokenTest, ATokenSeenBeforeStillMeetsTheClock) {
  // Valid from x + 5 up to, but not including, x + 10.
  const std::string token = SignToken(
      kHS256, Payload(R"("email":"e@example.com","role":"admin","aud":["a","b"],"iss":"x",)"
                      R"("sub":"s","jti":"j","iat":)" + Time(0) + R"(,"nbf":)" + Time(5) +
                      R"(,"exp":)" + Time(10)));
  struct Step {
    std::int64_t offset;
    bool accepted;
    std::string error_part;
  };
  // The clock also runs backwards, from +10 to +4 and then +6: neither an earlier acceptance nor
  // an earlier refusal may decide a later answer.
  const Step steps[] = {
      {0, false, "not valid yet"}, {5, true, ""},  {9, true, ""},
      {10, false, "expired"},      {4, false, "not valid yet"}, {6, true, ""},
  };
  // What a full check says at each step: a service of its own each time,
  // which has never seen the token.
  std::vector<Result<Claims>> full;
  for (const auto& step : steps) {
    g_now = (kNowSeconds + step.offset) * kSecond;
    JWTService fresh(std::string(testing::kSecret), kHour, testing::TestClock);
    full.push_back(fresh.ValidateToken(token));
  }
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    const Result<Claims>& expected = full[i];
    // Whole seconds without the usual half, so +5 and +10 fall exactly on the two limits.
    g_now = (kNowSeconds + step.offset) * kSecond;
    auto claims = service_.ValidateToken(token);
    ASSERT_EQ(claims.has_value(), step.accepted) << "at +" << step.offset;
    ASSERT_EQ(expected.has_value(), step.accepted) << "at +" << step.offset;
    if (!step.accepted) {
      EXPECT_NE(claims.error().message.find(step.error_part), std::string::npos)
          << "at +" << step.offset << ": " << claims.error().message;
      // Both services were asked at the same clock value, so the full messages can be compared and
      // not just a part of them.
      EXPECT_EQ(claims.error().message, expected.error().message);
      continue;
    }
    EXPECT_EQ(claims->UserID, expected->UserID);
    EXPECT_EQ(claims->OrganizationID, expected->OrganizationID);
    EXPECT_EQ(claims->Email, "e@example.com");
    EXPECT_EQ(claims->Role, "admin");
    EXPECT_EQ(claims->GetAudience(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(claims->GetIssuer(), "x");
    EXPECT_EQ(claims->GetSubject(), "s");
    EXPECT_EQ(claims->ID, "j");
    EXPECT_EQ(claims->GetExpirationTime(), kNowSeconds + 10);
    EXPECT_EQ(claims->GetNotBefore(), kNowSeconds + 5);
    EXPECT_EQ(claims->GetIssuedAt(), kNowSeconds);
  }
}

TEST_F(TokenTest, ARememberedTokenHelpsNoOtherTokenNorService) {
  // Without time claims the token passes at any clock value, so the refusals below can only come
  // from the signature.
  const std::string good = SignToken(kHS256, Payload(""));
  ASSERT_TRUE(service_.ValidateToken(good));
  // The second call presents the same text again, so the token has been seen before when its
  // variants are tried.
  ASSERT_TRUE(service_.ValidateToken(good));

  // One byte more or less, or another signature, is another token.
  std::string tampered = good;
  // Picks whichever of the two letters differs from the present one, so the text is sure to
  // change.
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  std::string longer = good + "A";
  // With 42 signature characters there are only 31 whole bytes, one short of a SHA-256 code; the
  // longer variant's 44 stand for 33.
  std::string shorter = good.substr(0, good.size() - 1);
  for (const auto& other : {tampered, longer, shorter}) {
    auto claims = service_.ValidateToken(other);
    ASSERT_FALSE(claims) << other;
    EXPECT_NE(claims.error().message.find("signature"), std::string::npos)
        << claims.error().message;
  }

  // A service under another secret, on the same thread, checks in full.
  JWTService other(std::string("another-secret"), kHour, testing::TestClock);
  // This same text was accepted by service_ a moment ago; matching remembered tokens by text alone
  // would wrongly let it through here.
  auto claims = other.ValidateToken(good);
  ASSERT_FALSE(claims);
  EXPECT_EQ(claims.error().message, "token signature is invalid");
}

TEST_F(TokenTest, TokensTooLongToRememberAndManyTokensOnManyThreadsStillPass) {
  // Tokens of every size around the bound, each checked twice.
  std::vector<std::string> tokens;
  // These are lengths of the jti text, not of the token. Encoding adds a third, so a pad of
  // kMaxTokenBytes already makes the token longer than that.
  for (std::size_t pad : {std::size_t{0}, VerifiedTokens::kMaxTokenBytes / 2,
                          VerifiedTokens::kMaxTokenBytes, 4 * VerifiedTokens::kMaxTokenBytes}) {
    tokens.push_back(SignToken(kHS256, Payload(R"("jti":")" + std::string(pad, 'p') + "\"")));
  }
  // More distinct tokens than a thread has slots, so slots are taken over.
  for (std::size_t n = 0; n < 2 * VerifiedTokens::kSlots; ++n) {
    tokens.push_back(SignToken(kHS256, Payload(R"("jti":")" + std::to_string(n) + "\"")));
  }
  std::atomic<int> failures{0};
  // Goes through the whole list twice rather than checking each token twice in a row, so many
  // others come between a token's two checks. The threads only read g_now and tokens; neither may
  // be changed while they run.
  auto check_all = [&] {
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& token : tokens) {
        auto claims = service_.ValidateToken(token);
        // The result is tested before its user is read, as a refused one holds no claims.
        if (!claims || claims->UserID != kUser) ++failures;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(check_all);
  // The test's own thread joins in, making five callers of the one service at the same time.
  check_all();
  // All threads must end before the count is read and before the locals they use by reference go
  // away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kb::jwt
