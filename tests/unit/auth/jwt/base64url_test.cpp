// Unpadded base64url: the RFC 4648 vectors and the strict decoder.
#include "auth/jwt/base64url.hpp"

#include <gtest/gtest.h>

namespace kb::jwt {
namespace {

// The last case needs the two characters in which the URL alphabet differs: its 24 bits split into
// 62, 63, 62, 63, written "-_-_".
TEST(Base64Url, RoundTripsRfcVectors) {
  struct Case {
    std::string_view bytes, text;
  } cases[] = {
      {"", ""},         {"f", "Zg"},         {"fo", "Zm8"},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendBase64Url(out, c.bytes);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(DecodeBase64Url(c.text), std::string(c.bytes)) << c.text;
  }
}

// Besides padding, this covers '+' and '/' from the standard alphabet, whitespace, and a lone
// character, whose 6 bits cannot fill a byte.
TEST(Base64Url, RejectsPaddingAndForeignCharacters) {
  for (std::string_view text : {"Zg==", "Zm8=", "Zm9v=", "Zm+v", "Zm/v", "Zm9v\n", "Z m9", "Z"}) {
    EXPECT_FALSE(DecodeBase64Url(text)) << text;
  }
}

}  // namespace
}  // namespace kb::jwt
