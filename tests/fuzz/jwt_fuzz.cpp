// Fuzz target for token checking. The first byte chooses how the rest is
// used: as a token as it came, or as "<header>\n<payload>" signed under the
// service's secret so that the claims reading behind the signature check is
// reached too. A token the service issues for accepted claims checks again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../unit/auth/jwt/token_fixture.hpp"
#include "auth/jwt/base64url.hpp"
#include "auth/jwt/jwt_service.hpp"
#include "fuzz_check.hpp"
#include "json/reader.hpp"
#include "json/string.hpp"

namespace {

using namespace kb::jwt;

const JWTService& Service() {
  static const JWTService service(std::string(testing::kSecret), 3600 * testing::kSecond,
                                  testing::TestClock);
  return service;
}

// The text as it reads back from JSON: invalid UTF-8 becomes U+FFFD.
std::string AsJson(std::string_view text) {
  std::string json;
  kb::json::AppendString(json, text);
  auto read = kb::json::ReadValue(json);
  KB_FUZZ_CHECK(read && read->is_string());
  return std::string(read->get_string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  // base64url is exact both ways for any bytes.
  std::string encoded;
  AppendBase64Url(encoded, rest);
  KB_FUZZ_CHECK(DecodeBase64Url(encoded) == std::string(rest));

  std::string token;
  if (mode % 2 == 0) {
    token = rest;
  } else {
    const auto cut = rest.find('\n');
    const Hash hashes[] = {Hash::Sha256, Hash::Sha384, Hash::Sha512};
    token = testing::SignToken(rest.substr(0, cut),
                               cut == std::string_view::npos ? "" : rest.substr(cut + 1),
                               hashes[(mode / 2) % 3]);
  }

  auto claims = Service().ValidateToken(token);
  if (!claims) {
    KB_FUZZ_CHECK(!claims.error().message.empty());
    return 0;
  }
  auto issued = Service().GenerateToken(claims->UserID, claims->OrganizationID, claims->Email,
                                        claims->Role);
  KB_FUZZ_CHECK(issued.has_value());
  auto checked = Service().ValidateToken(*issued);
  KB_FUZZ_CHECK(checked.has_value());
  KB_FUZZ_CHECK(checked->UserID == claims->UserID &&
                checked->OrganizationID == claims->OrganizationID);
  // Claims keep invalid UTF-8 as read; an issued token carries it as U+FFFD.
  KB_FUZZ_CHECK(AsJson(checked->Email) == AsJson(claims->Email) &&
                AsJson(checked->Role) == AsJson(claims->Role));
  return 0;
}
