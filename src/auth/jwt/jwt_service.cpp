// Token issuing and checking.
#include "auth/jwt/jwt_service.hpp"

#include <chrono>
#include <optional>

#include "auth/jwt/algorithm.hpp"
#include "auth/jwt/base64url.hpp"
#include "auth/jwt/claims_json.hpp"

namespace kb::jwt {

namespace {

// Issues HS256 tokens and checks presented ones. GenerateToken fills Claims from the clock and the
// caller's identity, writes them as JSON, encodes them behind a fixed header and signs the result.
// ValidateToken first asks the per-thread table of verified tokens; on a miss it splits, decodes
// and verifies the token, then remembers it. Both paths end in the same time check, so a
// remembered token still expires. The checks run in a fixed order, which decides the error
// reported for a token with several defects.
constexpr std::string_view kIssuer = "kelmo-brel-core";
// base64url of {"alg":"HS256","typ":"JWT"}
constexpr std::string_view kHeaderSegment = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Rounds down, where integer division alone would cut toward zero: -1 ns gives quotient 0 and
// remainder -1, so the result is -1, not 0. The 128-bit parameter lets the caller add a lifetime
// to the clock without overflowing 64 bits.
std::int64_t FloorSeconds(__int128 nanos) {
  __int128 seconds = nanos / kNanosPerSecond;
  if (nanos % kNanosPerSecond < 0) --seconds;
  return static_cast<std::int64_t>(seconds);
}

// The header's "alg" when it is text; fails only when the header is not a
// JSON object.
Result<std::optional<std::string>> ReadAlgorithm(std::string_view header) {
  unsigned char buffer[1024];
  boost::json::monotonic_resource resource(buffer, sizeof buffer);
  boost::system::error_code ec;
  boost::json::value root = ParseSegmentJson(header, resource, ec);
  if (ec || !root.is_object()) return Fail("token is malformed: could not JSON decode header");
  const boost::json::value* alg = root.get_object().if_contains("alg");
  // A missing or non-text "alg" is not an error yet: the empty optional lets ValidateToken decode
  // the claims first and report the unspecified algorithm in its own step.
  if (alg == nullptr || !alg->is_string()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(alg->get_string())};
}

}  // namespace

std::int64_t SystemClock() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The keys are built from the member secret_, not from the parameter, which has been moved from by
// then. This relies on secret_ being declared before keys_ in the class, since members are
// initialised in declaration order.
JWTService::JWTService(std::string secret, std::int64_t ttl_nanoseconds, Clock clock)
    : secret_(std::move(secret)), ttl_(ttl_nanoseconds), clock_(clock), keys_(secret_) {}

Result<std::string> JWTService::GenerateToken(const Uuid& userID, const Uuid& organizationID,
                                              std::string_view email,
                                              std::string_view role) const {
  Claims claims;
  // The lifetime is added before cutting to seconds: a clock at 100.9 s with a ttl of 1.5 s gives
  // 102.4 s and so 102, where cutting the clock first would give 101.
  claims.ExpiresAt = FloorSeconds(static_cast<__int128>(clock_()) + ttl_);
  const std::int64_t issued = clock_();
  claims.IssuedAt = FloorSeconds(issued);
  // Rounds down to microseconds as FloorSeconds does for seconds: 1500 ns gives 1, and -1 ns gives
  // 0 - 1 = -1. It uses the same reading as IssuedAt, so "iat" and "iat_us" name the same instant.
  claims.IssuedAtMicros = issued / 1000 - (issued % 1000 < 0 ? 1 : 0);
  claims.NotBefore = FloorSeconds(clock_());
  claims.UserID = userID;
  claims.OrganizationID = organizationID;
  claims.Email = email;
  claims.Role = role;
  claims.Issuer = kIssuer;
  claims.Subject = userID.ToString();

  std::string payload;
  payload.reserve(256 + email.size() + role.size());
  AppendClaimsJson(payload, claims);

  std::string token;
  // Base64url grows the payload by a third. The 48 spare bytes cover two dots, 43 characters for
  // the 32-byte MAC and one for rounding, 46 in all.
  token.reserve(kHeaderSegment.size() + payload.size() * 4 / 3 + 48);
  token += kHeaderSegment;
  token += '.';
  AppendBase64Url(token, payload);
  // At this point token holds header, dot and payload, exactly the bytes ValidateToken verifies,
  // so the second dot may be added only after signing.
  auto mac = keys_.Sign(Hash::Sha256, token);
  if (!mac) return Fail(mac.error());
  token += '.';
  AppendBase64Url(token, mac->View());
  return token;
}

namespace {

// Expiry and not-before against one reading of the clock, no leeway.
Result<void> CheckTimes(const Claims& claims, std::int64_t now) {
  // The expiry second itself is already too late: with exp 100, a clock at 99 passes and one at
  // 100 fails. A token without "exp" does not expire here.
  if (auto exp = claims.GetExpirationTime(); exp && !(now < *exp)) {
    return Fail("token has invalid claims: token is expired");
  }
  if (auto nbf = claims.GetNotBefore(); nbf && now < *nbf) {
    return Fail("token has invalid claims: token is not valid yet");
  }
  return {};
}

}  // namespace

Result<Claims> JWTService::ValidateToken(std::string_view tokenString) const {
  // 0. The same bytes passed steps 1 to 7 before: only the times can differ.
  if (auto known = verified_.Find(tokenString)) {
    // The clock is read again on each hit, so a token that passed earlier is refused once its
    // expiry is reached.
    if (auto times = CheckTimes(*known, FloorSeconds(clock_())); !times) {
      return Fail(times.error());
    }
    // Find returned a copy of the claims, so moving out of it leaves the table's entry intact.
    return std::move(*known);
  }

  // 1. Three segments.
  std::size_t first_dot = tokenString.find('.');
  // Without the npos test, first_dot + 1 would wrap around to 0 and search the text again from its
  // start.
  std::size_t second_dot =
      first_dot == std::string_view::npos ? first_dot : tokenString.find('.', first_dot + 1);
  // Exactly two dots are required: "a.b" and "a.b.c.d" both fail here. Empty segments are not
  // caught by this count and are left to the later steps.
  if (second_dot == std::string_view::npos ||
      tokenString.find('.', second_dot + 1) != std::string_view::npos) {
    return Fail("token is malformed: token contains an invalid number of segments");
  }
  std::string_view header_part = tokenString.substr(0, first_dot);
  std::string_view claims_part = tokenString.substr(first_dot + 1, second_dot - first_dot - 1);
  std::string_view signature_part = tokenString.substr(second_dot + 1);

  // 2. The header, a JSON object.
  auto header = DecodeBase64Url(header_part);
  if (!header) return Fail("token is malformed: could not base64 decode header");
  auto algorithm = ReadAlgorithm(*header);
  if (!algorithm) return Fail(algorithm.error());

  // 3. The claims.
  auto payload = DecodeBase64Url(claims_part);
  if (!payload) return Fail("token is malformed: could not base64 decode claim");
  auto claims = ParseClaimsJson(*payload);
  if (!claims) return Fail(Wrap("token is malformed: could not JSON decode claim", claims.error()));

  // 4. A known algorithm.
  if (!*algorithm) return Fail("token is unverifiable: signing method (alg) is unspecified");
  // The outer level is the Result, the inner one the optional "alg"; both have been tested by now,
  // so the double dereference is valid.
  const std::string& alg = **algorithm;
  if (!IsKnownAlgorithm(alg)) {
    return Fail("token is unverifiable: signing method (alg) is unavailable");
  }

  // 5. The signature's encoding.
  auto signature = DecodeBase64Url(signature_part);
  if (!signature) return Fail("token is malformed: could not base64 decode signature");

  // 6. Only the HMAC family is keyed with the secret.
  auto hash = HmacHash(alg);
  // Known names outside the HMAC family, such as "RS256" and "none", stop here, before any
  // signature is computed.
  if (!hash) return Fail("token is unverifiable: unexpected signing method: " + alg);

  // 7. The signature over the first two segments as received.
  if (!keys_.Verify(*hash, tokenString.substr(0, second_dot), *signature)) {
    return Fail("token signature is invalid");
  }

  // 8. The times. Form and signature passed, so the token is remembered
  // whatever the clock says now: a token not yet valid becomes valid later.
  verified_.Remember(tokenString, *claims);
  if (auto times = CheckTimes(*claims, FloorSeconds(clock_())); !times) {
    return Fail(times.error());
  }
  // Remember was handed the claims before this move; moving first would have left it emptied
  // values to store.
  return std::move(*claims);
}

// Uses the default clock, SystemClock; a caller that needs another clock has to construct
// JWTService directly.
std::shared_ptr<JWTService> NewJWTService(std::string secret, std::int64_t ttl_nanoseconds) {
  return std::make_shared<JWTService>(std::move(secret), ttl_nanoseconds);
}

}  // namespace kb::jwt
